// Fuzzes the JSON parse-and-query path. Input: a JSON Pointer, a line feed, then the JSON
// text (no line feed: the whole input is the text and the pointer is empty).
// Checks: parsing never crashes at any depth or encoding; parsed text writes back as valid
// UTF-8 that parses again to the same text; in-place parsing agrees with parsing; lookups,
// creation by pointer, deep copies and writer output stay consistent.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"
#include "json/json_internal.h"
#include "support/text_codec.h"

#define check(condition) ((condition) ? void() : failed(__LINE__))

namespace {

void failed(int line) {
    std::fprintf(stderr, "check failed at line %d\n", line);
    std::abort();
}

// Visits a bounded number of values breadth-first through the public queries.
void walk(const qm::JsonValue& root) {
    std::vector<qm::JsonValue> pending{root};
    for (std::size_t visited = 0; !pending.empty() && visited < 256; ++visited) {
        const qm::JsonValue value = pending.back();
        pending.pop_back();
        check(qm::TextCodec::isValidUtf8(value.getString()));
        (void)value.getInt64();
        (void)value.getDouble();
        (void)value.getFloat();
        std::vector<std::string> names;
        std::vector<qm::JsonValue> values;
        const std::size_t count = value.getMembers(&names, &values);
        check(names.size() == count && values.size() == count);
        for (std::size_t i = 0; i < count; ++i) {
            check(qm::TextCodec::isValidUtf8(names[i]));
            check(value.hasMember(names[i]));
            pending.push_back(values[i]);
        }
        for (std::size_t i = 0; i < value.size() && i < 16; ++i) pending.push_back(value.at(i));
        check(!value.at(value.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t split = input.find('\n');
    const std::string_view pointer = split == std::string_view::npos ? "" : input.substr(0, split);
    const std::string_view text = split == std::string_view::npos ? input : input.substr(split + 1);

    // The fast encoding check must agree with the codec's.
    check(qm::json_detail::isValidUtf8(text) == qm::TextCodec::isValidUtf8(text));

    qm::JsonDocument document;
    const bool parsed = document.parse(text);
    check(parsed == (document.parseError() == 0));
    if (!parsed) {
        check(document.errorOffset() >= 0);
        return 0;
    }
    const std::string written = document.toString();
    check(qm::TextCodec::isValidUtf8(written));
    qm::JsonDocument again;
    check(again.parse(written));
    check(again.toString() == written);

    if (text.find('\0') == std::string_view::npos) {
        std::string buffer(text);
        qm::JsonDocument inPlace;
        check(inPlace.parseInPlace(buffer.data()));
        check(inPlace.toString() == written);
    }

    walk(document);

    std::size_t unresolved = 0;
    const qm::JsonValue found = document.getByPointer(pointer, false, &unresolved);
    (void)found.toString();

    qm::JsonDocument copy;
    check(copy.create());
    copy.copyFrom(document, copy.allocator());
    check(copy.toString() == written);

    qm::JsonValue fallback;
    check(fallback.createValue(qm::JsonType::String));
    fallback.setString("default", copy.allocator());
    const qm::JsonValue created = copy.getByPointerWithDefault(pointer, fallback);
    if (created && !found) check(created.getString() == "default");
    check(fallback.destroyValue());
    (void)copy.createByPointer(pointer);
    check(qm::TextCodec::isValidUtf8(copy.toString()));

    qm::JsonStringBuffer buffer;
    qm::JsonWriter writer;
    check(buffer.create() && writer.create(buffer));
    check(document.accept(writer));
    check(writer.isComplete());
    check(buffer.getString() == written);
    return 0;
}
