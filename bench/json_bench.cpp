// Reading and writing a large request: the plug-in's JSON layer next to a
// plain RapidJSON DOM parse and write of the same bytes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "json.h"
#include "protocol.h"

namespace {

// A request whose message log holds 2000 documents (about 1.3 MB).
const std::string& bigRequest() {
  static const std::string bytes = [] {
    std::string s = R"({"work":[{"instruction":"poll"}],"config":{"mode":"dryRun"},"connections":{},"sites":[)";
    s += R"({"site":"twilio","collection":"state","documents":[]},)";
    s += R"({"site":"twilio","collection":"recipients","documents":[]},)";
    s += R"({"site":"twilio","collection":"messages","total":2000,"documents":[)";
    for (int i = 0; i < 2000; ++i) {
      if (i) s += ',';
      s += fmt::format(
          R"({{"id":"SM{0:032x}","updatedAt":"2026-12-14T10:00:00Z","updatedBy":"plugin/twilio","doc":{{)"
          R"("sid":"SM{0:032x}","direction":"out","to":"+1555010{1:04}","from":"+18445551234","status":"delivered",)"
          R"("segments":1,"price":"-0.00790","priceUnit":"USD","snippet":"Hello from the team, this is message number {0} of the day; reply STOP to opt out.",)"
          R"("body":"Hello from the team, this is message number {0} of the day; reply STOP to opt out. Questions? Call us at the office any time between nine and five, Monday to Friday. We are glad to help with anything you need.",)"
          R"("media":0,"created":"2026-12-14T10:00:00Z","updated":"2026-12-14T10:05:00Z"}}}})",
          i, i % 10000);
    }
    s += "]}]}";
    return s;
  }();
  return bytes;
}

void ReadAndWritePlugin(benchmark::State& state) {
  const std::string& in = bigRequest();
  for (auto _ : state) {
    request req;
    if (json::decode(in, req)) state.SkipWithError("decode");
    std::string out = json::encode(req);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["bytes"] = static_cast<double>(in.size());
}
BENCHMARK(ReadAndWritePlugin)->Unit(benchmark::kMillisecond);

void ReadOnlyPlugin(benchmark::State& state) {
  const std::string& in = bigRequest();
  for (auto _ : state) {
    request req;
    if (json::decode(in, req)) state.SkipWithError("decode");
    benchmark::DoNotOptimize(req);
  }
}
BENCHMARK(ReadOnlyPlugin)->Unit(benchmark::kMillisecond);

void ReadAndWriteRapidJson(benchmark::State& state) {
  const std::string& in = bigRequest();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(in.data(), in.size());
    if (d.HasParseError()) state.SkipWithError("parse");
    rapidjson::StringBuffer buf;
    rapidjson::Writer<rapidjson::StringBuffer> w(buf);
    d.Accept(w);
    benchmark::DoNotOptimize(buf.GetString());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}
BENCHMARK(ReadAndWriteRapidJson)->Unit(benchmark::kMillisecond);

void ReadOnlyRapidJson(benchmark::State& state) {
  const std::string& in = bigRequest();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(in.data(), in.size());
    if (d.HasParseError()) state.SkipWithError("parse");
    benchmark::DoNotOptimize(d);
  }
}
BENCHMARK(ReadOnlyRapidJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
