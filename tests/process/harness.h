// Runs the built plug-in with a request on stdin and collects what it wrote.
#pragma once

#include <string>
#include <vector>

struct processRun {
  std::vector<std::string> lines;  // stdout split after each line feed, the line feed kept
  std::string out;
  std::string err;
  int status = -1;
};

processRun runPlugin(const std::string& input);
