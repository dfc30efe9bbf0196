// Runs the built plug-in with a request on stdin and collects what it wrote.
#pragma once

#include <string>
#include <vector>

namespace twilio {

struct processRun {
  std::vector<std::string> lines;  // stdout split after each line feed, the line feed kept
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or 128 and the signal that ended the process
};

// How the plug-in's standard output is connected: a pipe that is read to
// its end, or a pipe whose reading end is closed before the plug-in writes.
enum class stdoutReader { reading, gone };

processRun runPlugin(const std::string& input, stdoutReader reader = stdoutReader::reading);

}  // namespace twilio
