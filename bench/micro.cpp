// Hot routines: reading and writing a large request (next to RapidJSON on the
// same bytes), segments, normalise, snippet, and writing an object whose
// 80,000 keys come in descending order.
//
//   micro [Google Benchmark flags] INPUTS_DIR   (the directory gen.py wrote)
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"
#include "phone/phone.h"
#include "protocol/request.h"
#include "segments/segments.h"
#include "settings/settings.h"
#include "store/snippets.h"
#include "store/store.h"

using namespace twilio;

namespace {

std::string inputsDir = "build-bench/inputs";

const std::string& largeRequest() {
  static const std::string bytes = [] {
    std::ifstream f(inputsDir + "/large-allowlist.json", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }();
  return bytes;
}

void setBytes(benchmark::State& state, std::size_t n) {
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(n));
}

// What a run reads before its first item: the request, the settings, the store.
void JsonReadLargeRequest(benchmark::State& state) {
  const std::string& in = largeRequest();
  if (in.empty()) state.SkipWithError("no large-allowlist.json in the inputs directory");
  for (auto _ : state) {
    request req;
    if (!json::decode(in, req)) state.SkipWithError("decode");
    auto settings = parseSettings(req.config);
    store s = loadStore(req.sites);
    benchmark::DoNotOptimize(settings);
    benchmark::DoNotOptimize(s);
  }
  setBytes(state, in.size());
}
BENCHMARK(JsonReadLargeRequest)->Unit(benchmark::kMillisecond);

// The whole request written back as plain data (sorted members, escaping).
void JsonWriteLargeRequest(benchmark::State& state) {
  const std::string& in = largeRequest();
  json::raw value;
  if (!json::decode(in, value)) state.SkipWithError("decode");
  for (auto _ : state) {
    std::string out;
    out.reserve(in.size());
    if (!json::writePlain(out, value)) state.SkipWithError("write");
    benchmark::DoNotOptimize(out);
  }
  setBytes(state, in.size());
}
BENCHMARK(JsonWriteLargeRequest)->Unit(benchmark::kMillisecond);

// RapidJSON's DOM parse and write of the same bytes, for scale.
void RapidJsonReadWriteLargeRequest(benchmark::State& state) {
  const std::string& in = largeRequest();
  for (auto _ : state) {
    rapidjson::Document d;
    d.Parse(in.data(), in.size());
    rapidjson::StringBuffer out;
    rapidjson::Writer<rapidjson::StringBuffer> w(out);
    d.Accept(w);
    benchmark::DoNotOptimize(out.GetString());
  }
  setBytes(state, in.size());
}
BENCHMARK(RapidJsonReadWriteLargeRequest)->Unit(benchmark::kMillisecond);

std::string longText(bool unicode) {
  std::string s;
  while (s.size() < 1500) s += unicode ? "Grüße aus Zürich — 10 € · " : "Hello {team}, the meeting is at 10 [room 4]. ";
  return s;
}

void Segments(benchmark::State& state) {
  const std::string text = longText(state.range(0) == 1);
  for (auto _ : state) benchmark::DoNotOptimize(segments(text, false));
  setBytes(state, text.size());
}
BENCHMARK(Segments)->ArgName("ucs2")->Arg(0)->Arg(1);

void Normalise(benchmark::State& state) {
  const std::vector<std::string> numbers = {"+1 (415) 555-0100", "415.555.0100",    "+44 20 7946 0958",
                                            "1-800-555-0199",    "0049 30 1234567", "not a number"};
  for (auto _ : state)
    for (const auto& n : numbers) benchmark::DoNotOptimize(normalise(n));
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(numbers.size()));
}
BENCHMARK(Normalise);

void Snippet(benchmark::State& state) {
  std::string text;
  while (text.size() < 1600) text += "Thanks for   the\n\nupdate — see you at   the office\t tomorrow. ";
  const auto limit = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(snippet(text, limit));
  setBytes(state, text.size());
}
BENCHMARK(Snippet)->Arg(80)->Arg(160);

// A recipient document with one nested object whose keys come in descending
// order, written back as plain data: its members are sorted once.
void DescendingKeys(benchmark::State& state) {
  const auto n = static_cast<int>(state.range(0));
  std::string doc = R"({"number":"+16285550001","status":"active","notes":{)";
  for (int k = n - 1; k >= 0; --k) {
    char key[40];
    std::snprintf(key, sizeof key, "\"k%06d\":%d", k, k);
    doc += key;
    if (k) doc += ',';
  }
  doc += "}}";
  const auto value = json::check(doc);
  if (!value) state.SkipWithError("check");
  for (auto _ : state) {
    std::string out;
    if (!value || !json::writePlain(out, *value)) state.SkipWithError("write");
    benchmark::DoNotOptimize(out);
  }
  state.SetComplexityN(n);
  setBytes(state, doc.size());
}
BENCHMARK(DescendingKeys)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Complexity(benchmark::oNLogN)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (argc > 1) inputsDir = argv[1];
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
