/*
 * Times extraction of related-search words from a built search page with qm::RegexObject. makePage
 * builds the page of about 2 MB once, outside the timed loop. Each iteration runs the pattern over
 * the whole page and copies capture group 1 of every match into a vector. The word count of the
 * last iteration and the page bytes of each iteration are reported as counters.
 */
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "support/regex_object.h"

namespace {

constexpr const char* kWordPattern = "\"text\":\"(.{1,30})\",\"gid";
constexpr std::size_t kPageSize = 2 * 1024 * 1024;

// A search result page of about 2 MB: script data with Chinese and ASCII text, quotes and
// commas everywhere, and a related-searches block of 10 words every 200 KB.
std::string makePage() {
    const std::string chunk =
        "<div class=\"result\"><a href=\"https://example.com/item?id=123\">红烧肉的家常做法，"
        "简单易学</a><p>{\"title\":\"红烧肉\",\"abstract\":\"五花肉切块，冷水下锅焯水。\","
        "\"url\":\"https://example.com\",\"rank\":3}</p></div>\n";
    std::string related = ">相关搜索<";
    for (int i = 0; i < 10; ++i)
        related += "{\"text\":\"红烧肉做法" + std::to_string(i) + "\",\"gid\":\"7" +
                   std::to_string(i) + "\"},";
    std::string page;
    page.reserve(kPageSize + chunk.size() + related.size());
    // A related block goes in each time the page passes a 200 KB mark (200, 400 … 2000 KB), so ten
    // blocks are added before the loop reaches 2048 KB.
    std::size_t nextRelated = 200 * 1024;
    while (page.size() < kPageSize) {
        page += chunk;
        if (page.size() >= nextRelated) {
            page += related;
            nextRelated += 200 * 1024;
        }
    }
    return page;
}

void relatedWordExtraction(benchmark::State& state) {
    const std::string page = makePage();
    qm::RegexObject regex;
    std::size_t words = 0;
    for (auto _ : state) {
        std::vector<std::string> found;
        regex.execute(kWordPattern, page);
        for (int i = 1; i <= regex.matchCount(); ++i) found.push_back(regex.submatchText(i, 1));
        words = found.size();
        benchmark::DoNotOptimize(found);
    }
    state.counters["words"] = static_cast<double>(words);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(page.size()));
}
BENCHMARK(relatedWordExtraction)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
