// Parse and pointer queries of a 1 MB DevTools-like message through JsonDocument, against
// RapidJSON called bare on the same text in the same run. Run with
// --benchmark_format=json for figures a script can read; the goal is JsonDocument within
// 1.2 times the bare time.
#include <benchmark/benchmark.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include <string>

#include "json/json.h"

namespace {

// kMessageBytes is 1 << 20 = 1,048,576 bytes. The cookie loop stops at half of it and the
// page-text loop at 64 bytes short of it, so the finished text lands within one padding chunk of
// the full size.
constexpr std::size_t kMessageBytes = 1 << 20;

// A response the way DevTools sends them: a frame tree, cookies, and an evaluation result
// holding page text with Chinese in it, padded to about 1 MB.
const std::string& message() {
    // A function-local static is built once, on the first call, so both benchmarks parse the same
    // text. That first call comes before each timed loop, so building the text is never timed.
    static const std::string text = [] {
        std::string out =
            R"({"id":4711,"result":{"frameTree":{"frame":{"id":"8E1C5C2B0A7F4D3E9B6A",)"
            R"("loaderId":"F3A9","url":"https://so.toutiao.com/search?keyword=%E5%85%B3",)"
            R"("securityOrigin":"https://so.toutiao.com","mimeType":"text/html"}},)"
            R"("cookies":[)";
        for (int i = 0; out.size() < kMessageBytes / 2; ++i) {
            // A comma goes before every record except the first, so the array stays valid JSON.
            if (i > 0) out += ',';
            out += R"({"name":"tt_webid_)" + std::to_string(i) + R"(","value":"7312)" +
                   std::to_string(i * 7919) +
                   R"(abcdef","domain":".toutiao.com","path":"/","expires":1767225600.5,)"
                   R"("size":42,"httpOnly":false,"secure":true,"session":false,)"
                   R"("sameSite":"None","priority":"Medium","sameParty":false})";
        }
        out += R"(],"nodeIds":[)";
        // Adds 2000 node ids, 100 through 2099, so "/result/nodeIds/1999" resolves to 2099, the
        // last one.
        for (int i = 0; i < 2000; ++i) out += (i > 0 ? "," : "") + std::to_string(i + 100);
        out += R"(],"result":{"type":"string","value":")";
        // The backslashes stay in the text as JSON escapes inside the string value, and the loop
        // checks the size only between whole chunks.
        while (out.size() < kMessageBytes - 64)
            out += R"(<div class=\"related\"><a href=\"/s?k=x\">相关搜索 关键词</a></div>\n)";
        // Closes the value string, the inner result object, the outer result object and the root.
        out += R"("}}})";
        return out;
    }();
    return text;
}

// The pointers mix strings, numbers, deep array indexes and one member that does not exist, so
// both sides also time a failed lookup.
constexpr const char* kPointers[] = {
    "/id",
    "/result/frameTree/frame/id",
    "/result/frameTree/frame/url",
    "/result/cookies/0/name",
    "/result/cookies/2000/value",
    "/result/cookies/2000/expires",
    "/result/nodeIds/1999",
    "/result/result/type",
    "/result/result/value",
    "/result/missing/member",
};

void jsonDocument(benchmark::State& state) {
    const std::string& text = message();
    for (auto _ : state) {
        // A fresh document is built each iteration, so every pass pays for a full parse, not for a
        // tree reused from the last pass.
        qm::JsonDocument document;
        if (!document.parse(text)) state.SkipWithError("parse failed");
        std::size_t bytes = 0;
        for (const char* pointer : kPointers) {
            const qm::JsonValue value = document.getByPointer(pointer);
            // Strings add their length and everything else adds its numeric value; for example,
            // "/id" adds 4711.
            if (value.isString())
                bytes += value.getString().size();
            else
                bytes += static_cast<std::size_t>(value.getDouble());
        }
        bytes += document.getByPointer("/result/cookies").size();
        // DoNotOptimize keeps the sum alive, so the compiler cannot drop the queries whose results
        // feed it.
        benchmark::DoNotOptimize(bytes);
    }
    // Reporting iterations times the text size lets the library print parse throughput next to the
    // time.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void rapidJsonBare(benchmark::State& state) {
    const std::string& text = message();
    for (auto _ : state) {
        rapidjson::Document document;
        if (document.Parse(text.data(), text.size()).HasParseError())
            state.SkipWithError("parse failed");
        std::size_t bytes = 0;
        for (const char* pointer : kPointers) {
            // The Pointer is built from the string on every lookup, so each query pays the parse
            // of its path.
            const rapidjson::Value* value = rapidjson::Pointer(pointer).Get(document);
            // Get returns null for a path that is not there, so the missing member adds nothing on
            // this side.
            if (value == nullptr) continue;
            if (value->IsString())
                bytes += std::string(value->GetString(), value->GetStringLength()).size();
            else if (value->IsNumber())
                bytes += static_cast<std::size_t>(value->GetDouble());
        }
        bytes += rapidjson::Pointer("/result/cookies").Get(document)->Size();
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

// Both names share the "json_parse_query/" prefix and the microsecond unit, so their figures are
// listed side by side.
BENCHMARK(jsonDocument)->Name("json_parse_query/JsonDocument")->Unit(benchmark::kMicrosecond);
BENCHMARK(rapidJsonBare)->Name("json_parse_query/RapidJsonBare")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
