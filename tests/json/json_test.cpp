/*
 * Exercises the qm JSON wrapper through gtest by parsing or creating documents, reading them
 * through values, pointers and member lists, changing them through setters, adders and movers, and
 * writing them back with toString so that each expectation compares text. Values taken from a
 * document refer into its tree, so changes made through them show in the document's text. Adding
 * strings or containers needs the allocator that allocator() returns after create or parse. The
 * writer draws on a string buffer that is created separately, and buffer.create must succeed
 * before writer.create. Many tests check that empty handles, missing paths or bad input give
 * neutral results.
 */
#include "json/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace qm {
namespace {

// Parses text into a fresh document and records a non-fatal failure naming the text if parsing
// fails; the document is returned either way, so the calling test goes on and its later
// expectations show what was left.
JsonDocument parsed(std::string_view text) {
    JsonDocument document;
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

// Builds depth opening brackets followed by depth closing ones; for example, nested(2) gives [[]],
// an array nested two levels deep.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// --- Null safety ---

TEST(JsonNullSafety, EmptyValueGivesNeutralResults) {
    // A default-constructed value has no handle, so each query below should give its zero, empty
    // or false answer and each change should be refused.
    JsonValue none;
    JsonDocument other;
    ASSERT_TRUE(other.create());
    // The allocator of a real document, so the calls that take one can fail only because the
    // target value is empty.
    const JsonAllocator pool = other.allocator();

    EXPECT_EQ(none.type(), JsonType::Invalid);
    // Invalid is a type distinct from Null, so isNull is false for an empty value.
    EXPECT_FALSE(none.isNull());
    EXPECT_FALSE(none.isObject());
    EXPECT_FALSE(none.getBool());
    EXPECT_EQ(none.getInt(), 0);
    EXPECT_EQ(none.getInt64(), 0);
    EXPECT_EQ(none.getDouble(), 0.0);
    EXPECT_EQ(none.getString(), "");
    EXPECT_EQ(none.memberCount(), 0u);
    EXPECT_EQ(none.size(), 0u);
    EXPECT_FALSE(none.hasMember("a"));
    EXPECT_FALSE(none.findMember("a"));
    EXPECT_FALSE(none.at(0));
    EXPECT_FALSE(none.addMemberInt("a", 1, pool));
    EXPECT_FALSE(none.pushBackNull(pool));
    EXPECT_FALSE(none.setInt(3));
    EXPECT_FALSE(none.removeMember("a"));
    EXPECT_FALSE(none.popBack());
    EXPECT_FALSE(none.erase(0, 1));
    EXPECT_FALSE(none.swap(other));
    EXPECT_FALSE(none.copyFrom(other, pool));
    EXPECT_EQ(none.toString(), "");
    EXPECT_FALSE(none.destroyValue());
    // The preset entry shows that getMembers leaves the caller's vector untouched when there is
    // nothing to list, rather than clearing it.
    std::vector<std::string> names{"kept"};
    EXPECT_EQ(none.getMembers(&names, nullptr), 0u);
    EXPECT_EQ(names, std::vector<std::string>{"kept"});
    // clear and removeAllMembers return nothing; they only need to run on an empty value without
    // crashing.
    none.clear();
    none.removeAllMembers();

    // Arguments without a library object are refused too.
    EXPECT_FALSE(other.setObject().addMember("x", none, pool));
    // A null allocator is refused as well, and the document stays the empty object it was set to.
    EXPECT_FALSE(other.addMemberInt("x", 1, nullptr));
    EXPECT_EQ(other.toString(), "{}");
}

TEST(JsonNullSafety, DocumentNeverCreated) {
    // A document that was neither created nor parsed reports error code 1 and offset -1 and has no
    // allocator, so pointer lookups and creation give empty values.
    JsonDocument document;
    EXPECT_EQ(document.type(), JsonType::Invalid);
    EXPECT_EQ(document.parseError(), 1);
    EXPECT_EQ(document.errorOffset(), -1);
    EXPECT_EQ(document.allocator(), nullptr);
    EXPECT_FALSE(document.getByPointer("/a"));
    EXPECT_FALSE(document.createByPointer("/a"));
    JsonValue fallback;
    // The fallback is a standalone value that must be freed with destroyValue; its returning true
    // shows the failed call did not take it.
    ASSERT_TRUE(fallback.createValue(JsonType::Number));
    EXPECT_FALSE(document.getByPointerWithDefault("/a", fallback));
    EXPECT_TRUE(fallback.destroyValue());
    EXPECT_EQ(document.toString(), "");
    // destroy on a never-created document does no harm, and the document can still be parsed
    // afterwards.
    document.destroy();

    // parse creates the document.
    EXPECT_TRUE(document.parse("[1]"));
    EXPECT_EQ(document.toString(), "[1]");
}

TEST(JsonNullSafety, BufferAndWriterNeverCreated) {
    // Neither object is created, so put is ignored, push gives no room and the writer cannot bind
    // to the buffer.
    JsonStringBuffer buffer;
    JsonWriter writer;
    buffer.put('x');
    EXPECT_EQ(buffer.push(4), nullptr);
    EXPECT_EQ(buffer.size(), 0u);
    EXPECT_EQ(buffer.getString(), "");
    EXPECT_FALSE(buffer.destroy());
    EXPECT_FALSE(writer.create(buffer));  // no buffer to write into
    EXPECT_FALSE(writer.startObject());
    EXPECT_FALSE(writer.writeInt(1));
    EXPECT_FALSE(writer.isComplete());
    // An uncreated writer reports 0 decimal places, while a created one reports 324, as shown
    // further down.
    EXPECT_EQ(writer.maxDecimalPlaces(), 0);
    EXPECT_EQ(writer.handle(), nullptr);
}

TEST(JsonNullSafety, MissingPathChainsToNeutralResults) {
    // getByPointer on a path whose last token is absent returns an empty value, and the getters on
    // it give neutral answers, so callers can chain without checking each step.
    JsonDocument document = parsed(R"({"result":{"frameTree":{"frame":{"id":"F1"}}}})");
    const JsonValue missing = document.getByPointer("/result/frameTree/frame/url");
    EXPECT_EQ(missing.getString(), "");
    EXPECT_EQ(missing.getInt64(), 0);
    EXPECT_FALSE(missing.getBool());
    EXPECT_EQ(missing.memberCount(), 0u);
    EXPECT_EQ(missing.type(), JsonType::Invalid);
    // findMember on a missing member yields an empty value, and findMember on that yields another
    // one, so the chain ends in an empty string.
    EXPECT_EQ(document.getByPointer("/result").findMember("nope").findMember("x").getString(), "");
}

// --- Parsing and writing whole documents ---

TEST(JsonDocumentParse, CompactRoundTrip) {
    // Each case pairs input with its expected compact output: whitespace is dropped, the escaped
    // slash is written bare, 1e3 comes back as 1000.0 because it was read as a double, integers at
    // the unsigned and signed 64-bit limits keep all their digits, and both duplicate keys are
    // kept in order.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"a" : 1, "b" : [true, null]})", R"({"a":1,"b":[true,null]})"},
        {" [ ] ", "[]"},
        {R"("x\"\\\/\b\f\n\r\t\u0001")", R"("x\"\\/\b\f\n\r\t\u0001")"},
        {R"({"n":-0.5,"e":1e3,"big":18446744073709551615,"neg":-9223372036854775808})",
         R"({"n":-0.5,"e":1000.0,"big":18446744073709551615,"neg":-9223372036854775808})"},
        {R"({"dup":1,"dup":2})", R"({"dup":1,"dup":2})"},
        {R"("\u4e2d\u6587")", "\"中文\""},
    };
    for (const auto& c : cases) {
        // SCOPED_TRACE adds the input to any failure message raised in the loop body.
        SCOPED_TRACE(c.in);
        EXPECT_EQ(parsed(c.in).toString(), c.out);
    }
}

TEST(JsonDocumentParse, ErrorsReportCodeAndOffset) {
    // Offsets count bytes from the start of the text: in [1,] offset 3 is the closing bracket
    // after the comma, and in {} x it is the x that follows a complete root.
    const struct {
        const char* text;
        int code;
        std::ptrdiff_t offset;
    } cases[] = {
        {R"({"a":})", 3, 5},      // value invalid, at the closing brace
        {"", 1, 0},               // empty document
        {"[1,]", 3, 3},           // value invalid
        {"{} x", 2, 3},           // root not singular
        {R"({"a" 1})", 5, 5},     // missing colon
        {R"(["abc)", 11, 5},      // missing quotation mark
        {R"(["\x"])", 10, 2},     // invalid escape
        {"[1e]", 15, 3},          // missing exponent
        {R"(["\ud800"])", 9, 2},  // lone leading surrogate
        {"[2e308]", 13, 1},       // beyond the double range
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonDocument document;
        EXPECT_FALSE(document.parse(c.text));
        EXPECT_EQ(document.parseError(), c.code);
        EXPECT_EQ(document.errorOffset(), c.offset);
        // parseErrorText gives a non-empty message for every code listed here.
        EXPECT_FALSE(JsonDocument::parseErrorText(c.code).empty());
    }
    // After a successful parse, both the code and the offset return to 0.
    JsonDocument document = parsed("{}");
    EXPECT_EQ(document.parseError(), 0);
    EXPECT_EQ(document.errorOffset(), 0);
}

// A second parse replaces the whole tree, and a failed parse in between does not stop a later
// parse from succeeding.
TEST(JsonDocumentParse, ReparseReplacesContent) {
    JsonDocument document = parsed(R"({"a":1})");
    EXPECT_TRUE(document.parse("[2]"));
    EXPECT_EQ(document.toString(), "[2]");
    EXPECT_FALSE(document.parse("[2"));
    EXPECT_TRUE(document.parse("null"));
    EXPECT_TRUE(document.isNull());
}

// parseInPlace parses a mutable buffer that the caller owns; strings read later point into it, so
// the buffer must stay alive while they are used.
TEST(JsonDocumentParse, InPlaceKeepsStringsInBuffer) {
    std::string text = R"({"method":"Page.loadEventFired","params":{"timestamp":12.5}})";
    JsonDocument document;
    EXPECT_TRUE(document.parseInPlace(text.data()));
    EXPECT_EQ(document.getByPointer("/method").getString(), "Page.loadEventFired");
    EXPECT_EQ(document.getByPointer("/params/timestamp").getDouble(), 12.5);
    // A null buffer is refused.
    EXPECT_FALSE(document.parseInPlace(nullptr));
    // Invalid UTF-8 cannot be repaired in place; it is parsed from a repaired copy.
    std::string bad = "[\"a\xff\"]";
    // The byte 0xff comes back as EF BF BD, the UTF-8 form of the replacement character U+FFFD.
    EXPECT_TRUE(document.parseInPlace(bad.data()));
    EXPECT_EQ(document.at(0).getString(), "a\xEF\xBF\xBD");
    std::string broken = "{";
    // A failed in-place parse still sets a non-zero error code.
    EXPECT_FALSE(document.parseInPlace(broken.data()));
    EXPECT_NE(document.parseError(), 0);

    // Views point into the buffer; escapes were undone there.
    std::string escaped = R"({"body":"a\"b\u00e9"})";
    EXPECT_TRUE(document.parseInPlace(escaped.data()));
    const std::string_view view = document.findMember("body").getStringView();
    EXPECT_EQ(view, "a\"b\xC3\xA9");
    // The view starts inside the caller's buffer, so it stays valid only while escaped lives and
    // is left unchanged.
    EXPECT_TRUE(view.data() >= escaped.data() && view.data() < escaped.data() + escaped.size());
    // A missing member gives an empty view.
    EXPECT_TRUE(document.findMember("missing").getStringView().empty());
}

// Texts that are checked or written without a document: the same verdicts and bytes as the
// document and the writer give.
TEST(JsonText, ObjectCheckAgreesWithTheParser) {
    // Each case is judged twice, by a full parse followed by isObject and by isJsonObjectText, and
    // both must give the listed answer. For these inputs, the standalone check rejects exactly
    // what the parser rejects, including a leading zero, a bad escape and a raw control byte.
    const std::vector<std::pair<std::string, bool>> cases = {
        {R"({"method":"Fetch.enable","params":{"patterns":[{"a":1.5e3}]}})", true},
        {" {} \n", true},
        {R"({"s":"\u00e9\n\"","n":-0.5,"t":true,"f":false,"z":null})", true},
        {std::string("{\"k\":\"caf\xC3\xA9\"}"), true},
        {"[]", false},
        {R"("text")", false},
        {"{", false},
        {R"({"a":1}})", false},
        {R"({"a":1} x)", false},
        {R"({"a":01})", false},
        {R"({"a":"\q"})", false},
        {std::string("{\"a\":\"\x01\"}"), false},
        {"", false},
    };
    for (const auto& [text, object] : cases) {
        JsonDocument document;
        // This local bool hides the helper function parsed for the rest of the loop body.
        const bool parsed = document.parse(text) && document.isObject();
        EXPECT_EQ(parsed, object) << text;
        EXPECT_EQ(isJsonObjectText(text), object) << text;
    }
    // A NUL would end the text early for the library's reader: it is no object text.
    EXPECT_FALSE(isJsonObjectText(std::string("{}\0{", 4)));
}

TEST(JsonText, AppendedStringsMatchTheWriter) {
    // The inputs cover empty text, quotes and backslashes, control bytes, DEL, multibyte
    // characters and an invalid byte, so that escaping and repair are each compared with the
    // writer's output.
    for (const std::string& text :
         {std::string(""), std::string("plain"), std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f"),
          std::string("\xE4\xB8\xAD\xF0\x9F\x98\x80"), std::string("bad\xff")}) {
        JsonStringBuffer buffer;
        buffer.create();
        JsonWriter writer;
        writer.create(buffer);
        writer.writeString(text);
        // The prefix x checks that appendJsonString appends to the string rather than replacing
        // it.
        std::string appended = "x";
        EXPECT_TRUE(appendJsonString(appended, text));
        EXPECT_EQ(appended, "x" + buffer.getString()) << text;
        // A slack of at most 15 bytes between capacity and size holds the function to one
        // reservation close to the final size, instead of repeated growth.
        EXPECT_LE(appended.capacity(), appended.size() + 15) << "reserved once: " << text;
    }
}

TEST(JsonDocumentParse, SurvivesDeepNesting) {
    // The test expects parsing, copyFrom and toString to handle 100000 levels of arrays without
    // failing.
    const std::string deep = nested(100000);
    JsonDocument document = parsed(deep);
    EXPECT_EQ(document.toString(), deep);

    JsonDocument copy;
    ASSERT_TRUE(copy.create());
    // The copy uses the other document's allocator, so destroying the source on the next line must
    // not affect it.
    copy.copyFrom(document, copy.allocator());
    document.destroy();
    EXPECT_EQ(copy.toString(), deep);

    std::string deepObjects;
    // 50000 nested objects, each under member a, end in the number 1 followed by 50000 closing
    // braces.
    for (int i = 0; i < 50000; ++i) deepObjects += R"({"a":)";
    deepObjects += "1" + std::string(50000, '}');
    JsonDocument objects = parsed(deepObjects);
    EXPECT_EQ(objects.toString(), deepObjects);
    // Unbalanced deep input fails cleanly.
    JsonDocument broken;
    // Opening brackets alone must make parse return false.
    EXPECT_FALSE(broken.parse(std::string(100000, '[')));
}

TEST(JsonDocumentParse, InvalidUtf8IsRepairedOnTheWayOut) {
    // A stray continuation byte, a truncated sequence, an overlong form and an escaped lone
    // trailing surrogate, which decodes to bytes that are not valid UTF-8.
    JsonDocument document =
        parsed("{\"a\x80\":\"x\xe4\xb8\",\"b\":\"\xc0\xaf\",\"c\":\"\\udc00\"}");
    // All three members parse, and each bad piece in a name or value comes back as EF BF BD.
    std::vector<std::string> names;
    ASSERT_EQ(document.getMembers(&names, nullptr), 3u);
    EXPECT_EQ(names[0], "a\xEF\xBF\xBD");
    EXPECT_EQ(document.findMember("b").getString(), "\xEF\xBF\xBD\xEF\xBF\xBD");
    // The escaped lone trailing surrogate comes back as three replacement sequences.
    EXPECT_EQ(document.getByPointer("/c").getString(), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    const std::string text = document.toString();
    // The written text keeps none of the raw bad bytes, and it parses again.
    EXPECT_EQ(text.find('\x80'), std::string::npos);
    EXPECT_TRUE(JsonDocument().parse(text));
    // Looked up by its name as written with the bad byte, member a's value through getString(true)
    // gives x followed by two replacement sequences, one for each byte of the truncated sequence.
    EXPECT_EQ(document.getByPointer("/a\x80").getString(true), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

// --- Scalars ---

TEST(JsonScalars, GettersReturnWholeValues) {
    // Getters return a number only when it fits the requested type exactly; otherwise they give
    // zero, as big shows for getInt and u64 shows for getInt64.
    JsonDocument document =
        parsed(R"({"big":4294967301,"pos":1.75,"neg":-1.75,"three":3,"str":"7","t":true,)"
               R"("u64":18446744073709551615,"huge":1e300,"min":-9223372036854775808})");
    const auto at = [&](const char* name) { return document.findMember(name); };
    EXPECT_EQ(at("big").getInt64(), 4294967301);  // 2^32 + 5, not its low 32 bits
    EXPECT_EQ(at("big").getInt(), 0);             // does not fit an int32
    EXPECT_EQ(at("pos").getDouble(), 1.75);
    EXPECT_EQ(at("neg").getDouble(), -1.75);
    EXPECT_EQ(at("three").getDouble(), 3.0);
    EXPECT_EQ(at("three").getInt(), 3);
    EXPECT_EQ(at("three").getFloat(), 3.0f);
    EXPECT_EQ(at("pos").getInt(), 0);  // a double is not an int
    EXPECT_EQ(at("str").getInt(), 0);
    EXPECT_EQ(at("str").getDouble(), 0.0);
    EXPECT_EQ(at("three").getString(), "");
    EXPECT_TRUE(at("t").getBool());
    EXPECT_FALSE(at("three").getBool());
    // The largest unsigned 64-bit value does not fit int64, so getInt64 gives 0 even though
    // isUint64 is true.
    EXPECT_EQ(at("u64").getInt64(), 0);
    EXPECT_TRUE(at("u64").isUint64());
    EXPECT_EQ(at("min").getInt64(), std::numeric_limits<std::int64_t>::min());
    // 1e300 lies beyond float range: getFloat gives infinity, and isFloat reports that the value
    // cannot be held as a float.
    EXPECT_TRUE(std::isinf(at("huge").getFloat()));
    EXPECT_FALSE(at("huge").isFloat());
    // 3 converts to float and back without loss.
    EXPECT_TRUE(at("three").isLosslessFloat());
}

TEST(JsonScalars, NumbersReadExactly) {
    // Each row lists which integer kinds the number fits and how toString writes it. Integers past
    // both 64-bit ranges are kept as doubles and written with a trailing .0; for example,
    // -9223372036854775809 becomes -9223372036854776000.0. An underflow such as 1e-400 becomes 0.0
    // instead of an error.
    const struct {
        const char* text;
        JsonType type;
        bool isInt, isUint, isInt64, isDouble;
        const char* written;
    } cases[] = {
        {"0", JsonType::Number, true, true, true, false, "0"},
        {"-0", JsonType::Number, true, true, true, false, "0"},
        {"-2147483648", JsonType::Number, true, false, true, false, "-2147483648"},
        {"-2147483649", JsonType::Number, false, false, true, false, "-2147483649"},
        {"4294967295", JsonType::Number, false, true, true, false, "4294967295"},
        {"-9223372036854775809", JsonType::Number, false, false, false, true,
         "-9223372036854776000.0"},
        {"184467440737095516105", JsonType::Number, false, false, false, true,
         "184467440737095500000.0"},
        {"0.1", JsonType::Number, false, false, false, true, "0.1"},
        {"-0.0", JsonType::Number, false, false, false, true, "-0.0"},
        {"2.2250738585072011e-308", JsonType::Number, false, false, false, true,
         "2.225073858507201e-308"},
        {"1e-400", JsonType::Number, false, false, false, true, "0.0"},
        {"-0.0000001e-99999999999", JsonType::Number, false, false, false, true, "-0.0"},
        {"17976931348623157e292", JsonType::Number, false, false, false, true,
         "1.7976931348623157e308"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        JsonDocument document = parsed(c.text);
        EXPECT_EQ(document.isInt(), c.isInt);
        EXPECT_EQ(document.isUint(), c.isUint);
        EXPECT_EQ(document.isInt64(), c.isInt64);
        EXPECT_EQ(document.isDouble(), c.isDouble);
        EXPECT_EQ(document.toString(), c.written);
        // What is written reads back to the same value.
        EXPECT_EQ(parsed(document.toString()).toString(), c.written);
    }
    // 2 followed by 309 zeros is a plain integer above the double range, and it must fail with the
    // same code as 1e309 and -1e400.
    const std::string beyondRange = "2" + std::string(309, '0');
    for (const std::string& tooBig : {std::string("1e309"), std::string("-1e400"), beyondRange}) {
        SCOPED_TRACE(tooBig);
        JsonDocument document;
        EXPECT_FALSE(document.parse(tooBig));
        EXPECT_EQ(document.parseError(), 13);
    }
}

TEST(JsonScalars, TypesFollowLibraryNumbering) {
    // The elements are listed in the order of JsonType's numbering, so element i must have type i,
    // from null as 0 through the number as 6.
    JsonDocument document = parsed(R"([null,false,true,{},[],"s",1])");
    for (std::size_t i = 0; i < document.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<int>(document.at(i).type()), static_cast<int>(i));
    }
}

TEST(JsonScalars, SettersChangeInPlace) {
    // Each setter changes the element in place; setString takes the allocator and fails without
    // one, as checked below.
    JsonDocument document = parsed(R"([0,0,0,0,0,0,0])");
    const JsonAllocator pool = document.allocator();
    document.at(0).setBool(true);
    document.at(1).setInt(-7);
    document.at(2).setInt64(int64_t{1} << 40);
    document.at(3).setDouble(0.25);
    document.at(4).setFloat(0.5f);
    // setString returns the value itself, so its result can be read at once.
    EXPECT_EQ(document.at(5).setString("名", pool).getString(), "名");
    EXPECT_TRUE(document.at(6).setObject().isObject());
    EXPECT_EQ(document.toString(), R"([true,-7,1099511627776,0.25,0.5,"名",{}])");
    EXPECT_FALSE(document.at(5).setString("x", nullptr));
    // JSON has no NaN: the value can hold it, but writing it fails instead of emitting junk.
    document.at(3).setDouble(std::nan(""));
    // toString gives an empty string while the tree holds NaN.
    EXPECT_EQ(document.toString(), "");
}

// --- Objects ---

TEST(JsonObjects, MembersAddFindRemove) {
    // create starts an empty document, and its allocator is used for every member added below.
    JsonDocument document;
    ASSERT_TRUE(document.create());
    const JsonAllocator pool = document.allocator();
    document.setObject();
    EXPECT_TRUE(document.isObjectEmpty());
    // addMemberObject returns the new member, so params refers into the document, and the adds
    // made through it show in document.toString().
    JsonValue params = document.addMemberObject("params", pool);
    params.addMemberString("url", "https://so.toutiao.com/search?keyword=中文", pool);
    params.addMemberInt64("id", int64_t{1} << 33, pool);
    params.addMemberBool("flag", false, pool);
    params.addMemberNull("none", pool);
    params.addMemberDouble("d", 1.5, pool);
    params.addMemberFloat("f", 2.5f, pool);
    params.addMemberInt("id", 2, pool);  // duplicates are allowed
    // addMemberArray returns the new array, which lets a push be chained onto it.
    params.addMemberArray("list", pool).pushBackInt(1, pool);
    EXPECT_EQ(document.toString(),
              R"({"params":{"url":"https://so.toutiao.com/search?keyword=中文","id":8589934592,)"
              R"("flag":false,"none":null,"d":1.5,"f":2.5,"id":2,"list":[1]}})");
    EXPECT_EQ(document.getByPointer("/params/id").getInt64(), int64_t{1} << 33);
    EXPECT_TRUE(params.hasMember("none"));
    EXPECT_FALSE(params.hasMember("None"));
    // The count of eight includes both id entries, so duplicates are counted.
    EXPECT_EQ(params.memberCount(), 8u);

    std::vector<std::string> names;
    std::vector<JsonValue> values;
    // Names and values come back in insertion order, so index 1 is the first id and index 7 is
    // list.
    EXPECT_EQ(params.getMembers(&names, &values), 8u);
    EXPECT_EQ(names[0], "url");
    EXPECT_EQ(values[1].getInt64(), int64_t{1} << 33);
    EXPECT_EQ(values[7].size(), 1u);

    params.removeAllMembers();
    EXPECT_EQ(document.toString(), R"({"params":{}})");
    EXPECT_FALSE(document.at(0));  // an object is not an array
}

TEST(JsonObjects, RemoveReordersEraseKeepsOrder) {
    // removeMember moves the last member into the removed member's place, so c ends up before b;
    // eraseMember shifts the rest and keeps their order.
    JsonDocument removed = parsed(R"({"a":1,"b":2,"c":3})");
    EXPECT_TRUE(removed.removeMember("a"));
    EXPECT_EQ(removed.toString(), R"({"c":3,"b":2})");
    // Removing a name that is no longer there returns false.
    EXPECT_FALSE(removed.removeMember("a"));

    JsonDocument erased = parsed(R"({"a":1,"b":2,"c":3})");
    EXPECT_TRUE(erased.eraseMember("a"));
    EXPECT_EQ(erased.toString(), R"({"b":2,"c":3})");
    EXPECT_FALSE(erased.eraseMember("zz"));
}

TEST(JsonObjects, AddMemberMovesValueAndRefusesCycles) {
    JsonDocument document = parsed(R"({"a":{"b":[1,2]},"c":{}})");
    const JsonAllocator pool = document.allocator();
    JsonValue a = document.findMember("a");
    JsonValue c = document.findMember("c");
    // Moving "a" into its own child, or a value into itself, would make a cycle.
    EXPECT_FALSE(a.findMember("b").pushBack(a, pool));
    EXPECT_FALSE(c.addMember("self", c, pool));
    EXPECT_FALSE(c.addMember("root", document, pool));
    // The three refused calls left the document unchanged.
    EXPECT_EQ(document.toString(), R"({"a":{"b":[1,2]},"c":{}})");

    c.addMember("moved", a.findMember("b"), pool);
    // a's member was moved out and left null; c's new member holds the content.
    EXPECT_EQ(document.toString(), R"({"a":{"b":null},"c":{"moved":[1,2]}})");

    // A standalone value made by createValue; once added, its content moves into the document and
    // it is left null, but its own handle still needs destroyValue.
    JsonValue free;
    ASSERT_TRUE(free.createValue(JsonType::Array));
    free.pushBackString("x", pool);
    EXPECT_EQ(document.findMember("c").addMember("free", free, pool).toString(), R"(["x"])");
    EXPECT_TRUE(free.isNull());
    EXPECT_TRUE(free.destroyValue());
    EXPECT_EQ(free.handle(), nullptr);
}

TEST(JsonObjects, MemberCountOfArrayCountsElements) {
    // On an array, memberCount gives the element count, the same as size, and isObjectEmpty
    // reports false for this non-empty array.
    JsonDocument targets = parsed(R"([{"id":"1"},{"id":"2"},{"id":"3"}])");
    EXPECT_EQ(targets.memberCount(), 3u);
    EXPECT_EQ(targets.size(), 3u);
    EXPECT_FALSE(targets.isObjectEmpty());
}

// --- Arrays ---

TEST(JsonArrays, EraseTable) {
    // Each row erases from [0,1,2] starting at index. A count that runs past the end stops at the
    // end, a count of 0 still removes the element at index (as the first row shows), and an index
    // at or past the size is refused.
    const struct {
        std::size_t index;
        std::size_t count;
        const char* result;
    } cases[] = {
        {1, 0, "[0,2]"}, {0, 2, "[2]"},     {1, 99, "[0]"},
        {2, 1, "[0,1]"}, {3, 1, "[0,1,2]"},  // out of range: refused, unchanged
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        JsonDocument document = parsed("[0,1,2]");
        const bool inRange = c.index < 3;
        // erase's result converts to bool and must be true exactly when the index is in range.
        EXPECT_EQ(static_cast<bool>(document.erase(c.index, c.count)), inRange);
        EXPECT_EQ(document.toString(), c.result);
    }
}

TEST(JsonArrays, PushAtPopClear) {
    JsonDocument document = parsed("[]");
    const JsonAllocator pool = document.allocator();
    EXPECT_TRUE(document.isEmpty());
    EXPECT_TRUE(document.popBack());  // nothing to drop, still the array
    document.pushBackNull(pool);
    document.pushBackBool(true, pool);
    document.pushBackInt64(-5, pool);
    document.pushBackDouble(0.125, pool);
    document.pushBackFloat(1.0f, pool);
    document.pushBackString("中", pool);
    // pushBackArray and pushBackObject return the new element, so nested content can be chained
    // onto it.
    document.pushBackArray(pool).pushBackObject(pool).addMemberInt("k", 1, pool);
    EXPECT_EQ(document.toString(), R"([null,true,-5,0.125,1.0,"中",[{"k":1}]])");
    EXPECT_EQ(document.at(5).getString(), "中");
    // Indexes past the end, including the largest size_t, give an empty value.
    EXPECT_FALSE(document.at(7));
    EXPECT_FALSE(document.at(std::numeric_limits<std::size_t>::max()));
    document.popBack();
    EXPECT_EQ(document.size(), 6u);
    document.clear();
    EXPECT_EQ(document.toString(), "[]");
    // Pushing onto an object is refused.
    EXPECT_FALSE(parsed("{}").pushBackInt(1, pool));
}

// --- Whole values ---

TEST(JsonWholeValues, SwapAndCopy) {
    JsonDocument document = parsed(R"({"a":[1],"b":{"c":"d"}})");
    const JsonAllocator pool = document.allocator();
    // swap exchanges the contents of the two members in place and keeps their names.
    document.findMember("a").swap(document.findMember("b"));
    EXPECT_EQ(document.toString(), R"({"a":{"c":"d"},"b":[1]})");
    EXPECT_FALSE(document.swap(document.findMember("a")));  // one holds the other

    // Copying a value into its own descendant reads the source whole first.
    JsonValue inner = document.findMember("a").findMember("c");
    // The result nests a's old content under c, which shows the source was read before c was
    // overwritten.
    inner.copyFrom(document.findMember("a"), pool);
    EXPECT_EQ(document.toString(), R"({"a":{"c":{"c":"d"}},"b":[1]})");

    // A copy into another document owns its strings.
    JsonDocument other;
    ASSERT_TRUE(other.create());
    // The copy is built with other's allocator, so destroying document afterwards must leave
    // other's text intact.
    other.copyFrom(document, other.allocator());
    document.destroy();
    EXPECT_EQ(other.toString(), R"({"a":{"c":{"c":"d"}},"b":[1]})");
}

// --- JSON Pointer ---

TEST(JsonPointer, GetTable) {
    // Keys containing a slash or a tilde, an empty key and a dash test the pointer escapes ~1 and
    // ~0 and the tokens that look special.
    JsonDocument document =
        parsed(R"({"result":{"frameTree":{"frame":{"id":"F1"}},"nodeIds":[4,5]},)"
               R"("params":{"urls":["u0"]},"a/b":"slash","m~n":"tilde","":"empty","-":"dash"})");
    // For each pointer, the result's text is compared, and for an unresolved pointer also the
    // index of the first token that failed, counting from 0; in /result/missing/x, missing is
    // token 1. On an array, - and 01 fail as indexes, while on an object - is an ordinary key.
    const struct {
        const char* pointer;
        const char* value;            // toString of the result; "" when unresolved
        std::size_t unresolvedToken;  // checked when unresolved
    } cases[] = {
        {"/result/frameTree/frame/id", R"("F1")", 0},
        {"/result/nodeIds/0", "4", 0},
        {"/result/nodeIds/1", "5", 0},
        {"/params/urls/0", R"("u0")", 0},
        {"/a~1b", R"("slash")", 0},
        {"/m~0n", R"("tilde")", 0},
        {"/", R"("empty")", 0},
        {"/-", R"("dash")", 0},
        {"/result/nodeIds/2", "", 2},
        {"/result/nodeIds/99999999999999999999", "", 2},
        {"/result/nodeIds/-", "", 2},
        {"/result/nodeIds/01", "", 2},
        {"/result/missing/x", "", 1},
        {"/params/urls/0/deeper", "", 3},
        {"result", "", 0},  // not a pointer
        {"/bad~2escape", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pointer);
        // Preset to a value no case expects, so a match proves the call wrote the index.
        std::size_t unresolved = 777;
        const JsonValue value = document.getByPointer(c.pointer, false, &unresolved);
        EXPECT_EQ(value.toString(), c.value);
        // The token index is checked only for pointers that do not resolve.
        if (std::string_view(c.value).empty()) {
            EXPECT_EQ(unresolved, c.unresolvedToken);
        }
    }
    // The empty pointer names the root, which has six members.
    EXPECT_EQ(document.getByPointer("").memberCount(), 6u);  // the root
}

TEST(JsonPointer, CreateBuildsMissingParts) {
    JsonDocument document = parsed(R"({"a":{"b":1},"list":[0]})");
    // createByPointer builds each missing object along the way and returns the final value, which
    // setInt then fills.
    EXPECT_TRUE(document.createByPointer("/a/c/d").setInt(2));
    EXPECT_EQ(document.createByPointer("/a/b").getInt(), 1);  // existing values are kept
    // Index 2 on a one-element list fills the gap with null, and - then appends at the end.
    EXPECT_TRUE(document.createByPointer("/list/2").setBool(true));
    EXPECT_TRUE(document.createByPointer("/list/-").setInt(9));
    // A missing member followed by a numeric token is created as an array; here x/y gets a single
    // null.
    EXPECT_TRUE(document.createByPointer("/x~1y/0").setNull());
    EXPECT_EQ(document.toString(),
              R"({"a":{"b":1,"c":{"d":2}},"list":[0,null,true,9],"x/y":[null]})");

    // An index from outside cannot make the document allocate without bound.
    const std::string before = document.toString();
    EXPECT_FALSE(document.createByPointer("/list/4000000000"));
    EXPECT_FALSE(document.createByPointer("/fresh/70000"));
    EXPECT_FALSE(document.createByPointer("not a pointer"));
    EXPECT_EQ(document.toString(), before);
    // An index of 1000 is accepted and pads the list to 1001 elements, with the new value last.
    EXPECT_TRUE(document.createByPointer("/list/1000"));
    EXPECT_EQ(document.findMember("list").size(), 1001u);
}

TEST(JsonPointer, GetWithDefault) {
    // getByPointerWithDefault returns the value at the path if it exists; otherwise it creates the
    // path, stores a copy of the default there and returns that copy, so the fallback stays with
    // the caller.
    JsonDocument document = parsed(R"({"a":{"b":"kept"},"d":{"x":[1]}})");
    JsonValue fallback;
    ASSERT_TRUE(fallback.createValue(JsonType::String));
    EXPECT_EQ(document.getByPointerWithDefault("/a/b", fallback).getString(), "kept");
    EXPECT_EQ(document.getByPointerWithDefault("/a/c", fallback).toString(), R"("")");
    EXPECT_TRUE(fallback.destroyValue());

    // A default from the same document is copied before the path moves it.
    EXPECT_EQ(document.getByPointerWithDefault("/d/y", document.findMember("d")).toString(),
              R"({"x":[1]})");
    EXPECT_EQ(document.toString(), R"({"a":{"b":"kept","c":""},"d":{"x":[1],"y":{"x":[1]}}})");
    // An empty default is refused, and no member is created.
    EXPECT_FALSE(document.getByPointerWithDefault("/z", JsonValue()));
    EXPECT_FALSE(document.hasMember("z"));
}

// --- Text ---

TEST(JsonText, ChineseAndInvalidUtf8Arguments) {
    JsonDocument document;
    ASSERT_TRUE(document.create());
    const JsonAllocator pool = document.allocator();
    document.setObject();
    document.addMemberString("关键词", "相关搜索", pool);
    // With the trailing true, the bad byte in the name and the truncated sequence in the value
    // each come out as EF BF BD.
    document.addMemberString("bad\xff", "x\xc3", pool, true);
    EXPECT_EQ(document.toString(true),
              "{\"关键词\":\"相关搜索\",\"bad\xEF\xBF\xBD\":\"x\xEF\xBF\xBD\"}");
    // For this document, toString(false) and toString(true) give the same text.
    EXPECT_EQ(document.toString(false), document.toString(true));
    EXPECT_EQ(document.findMember("关键词").getString(), "相关搜索");
    EXPECT_TRUE(document.hasMember("bad\xff"));  // looked up by the same repaired name
    // Embedded NULs are kept, written as escapes.
    document.addMemberString(std::string_view("n\0l", 3), std::string_view("a\0b", 3), pool);
    EXPECT_EQ(document.findMember(std::string_view("n\0l", 3)).getString(), std::string("a\0b", 3));
    EXPECT_NE(document.toString().find(R"("n\u0000l":"a\u0000b")"), std::string::npos);
}

// --- Buffer and writer ---

TEST(JsonWriter, WritesMessagesOneAfterAnother) {
    // One buffer and one writer serve several messages: the buffer is cleared before each one, and
    // the same writer accepts a new root after finishing a complete one.
    JsonStringBuffer buffer;
    JsonWriter writer;
    ASSERT_TRUE(buffer.create());
    ASSERT_TRUE(writer.create(buffer));
    const auto message = [&](int id, const char* method) {
        buffer.clear();
        EXPECT_TRUE(writer.startObject());
        EXPECT_TRUE(writer.key("id"));
        EXPECT_TRUE(writer.writeInt(id));
        EXPECT_TRUE(writer.key("method"));
        EXPECT_TRUE(writer.writeString(method));
        EXPECT_TRUE(writer.key("params"));
        EXPECT_TRUE(writer.startObject());
        EXPECT_TRUE(writer.key("urls"));
        EXPECT_TRUE(writer.startArray());
        EXPECT_TRUE(writer.writeString("https://so.toutiao.com/"));
        EXPECT_TRUE(writer.endArray());
        EXPECT_TRUE(writer.endObject());
        EXPECT_TRUE(writer.endObject());
        EXPECT_TRUE(writer.isComplete());
        return buffer.getString();
    };
    EXPECT_EQ(
        message(1, "Network.getCookies"),
        R"({"id":1,"method":"Network.getCookies","params":{"urls":["https://so.toutiao.com/"]}})");
    EXPECT_EQ(message(2, "Page.navigate"),
              R"({"id":2,"method":"Page.navigate","params":{"urls":["https://so.toutiao.com/"]}})");
}

TEST(JsonWriter, ScalarsAndEscapes) {
    JsonStringBuffer buffer;
    JsonWriter writer;
    ASSERT_TRUE(buffer.create());
    ASSERT_TRUE(writer.create(buffer));
    writer.startArray();
    writer.writeInt64(-1);
    writer.writeInt64(std::numeric_limits<std::int32_t>::max());
    writer.writeInt64(std::numeric_limits<std::int64_t>::min());
    writer.writeInt(std::numeric_limits<std::int32_t>::min());
    writer.writeDouble(0.1);
    writer.writeBool(false);
    writer.writeNull();
    writer.writeString("q\"b\\c\x01\x1f/\x7f中");
    writer.writeString("bad\xfe", true);
    writer.endArray();
    EXPECT_EQ(buffer.getString(),
              "[-1,2147483647,-9223372036854775808,-2147483648,0.1,false,null,"
              "\"q\\\"b\\\\c\\u0001\\u001F/\x7f中\",\"bad\xEF\xBF\xBD\"]");
}

// The writer refuses any event that would make the text invalid, and a refused event adds nothing
// to the buffer, as the final text shows.
TEST(JsonWriter, RefusesEventsThatWouldBreakTheText) {
    JsonStringBuffer buffer;
    JsonWriter writer;
    ASSERT_TRUE(buffer.create());
    ASSERT_TRUE(writer.create(buffer));
    EXPECT_FALSE(writer.key("k"));     // no object open
    EXPECT_FALSE(writer.endObject());  // nothing to end
    EXPECT_FALSE(writer.endArray());
    EXPECT_TRUE(writer.startObject());
    EXPECT_FALSE(writer.writeInt(1));  // a key is due
    EXPECT_FALSE(writer.startArray());
    EXPECT_FALSE(writer.endArray());  // an object is open
    EXPECT_TRUE(writer.key("k"));
    EXPECT_FALSE(writer.key("k2"));  // a value is due
    EXPECT_FALSE(writer.endObject());
    // Non-finite doubles are refused while a value is due, and the key k keeps waiting for one.
    EXPECT_FALSE(writer.writeDouble(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(writer.writeDouble(std::nan("")));
    EXPECT_TRUE(writer.writeDouble(2.5));
    EXPECT_TRUE(writer.writeString("as key"));  // a string may stand where a key is due
    EXPECT_TRUE(writer.writeNull());
    EXPECT_TRUE(writer.endObject());
    EXPECT_EQ(buffer.getString(), R"({"k":2.5,"as key":null})");
}

TEST(JsonWriter, RawValuesAndNumbers) {
    JsonStringBuffer buffer;
    JsonWriter writer;
    ASSERT_TRUE(buffer.create());
    ASSERT_TRUE(writer.create(buffer));
    writer.startArray();
    // rawValue accepts text only when it is one complete JSON value of the given kind; the text
    // true is accepted under JsonType::False, and the Invalid kind is refused.
    const struct {
        const char* text;
        JsonType kind;
        bool accepted;
    } raws[] = {
        {R"({"a":[1]})", JsonType::Object, true},
        {"[]", JsonType::Array, true},
        {"true", JsonType::False, true},
        {R"("s")", JsonType::String, true},
        {"{", JsonType::Object, false},
        {"1 2", JsonType::Number, false},
        {"", JsonType::Null, false},
        {"[1]", JsonType::String, false},
        {"null", JsonType::Invalid, false},
    };
    for (const auto& r : raws) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(writer.rawValue(r.text, r.kind), r.accepted);
    }
    // rawNumber accepts only JSON number syntax, so a leading zero, a bare dot or exponent, a plus
    // sign or extra characters are refused; accepted numbers are written exactly as given, as
    // -0.5e+10 shows.
    const struct {
        const char* text;
        bool accepted;
    } numbers[] = {{"12", true},  {"-0.5e+10", true}, {"0", true},   {"01", false},
                   {"1.", false}, {"+1", false},      {"1e", false}, {"NaN", false},
                   {"", false},   {"1,2", false}};
    for (const auto& n : numbers) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(writer.rawNumber(n.text), n.accepted);
    }
    writer.endArray();
    // The refused raw texts left no bytes between the accepted ones.
    EXPECT_EQ(buffer.getString(), R"([{"a":[1]},[],true,"s",12,-0.5e+10,0])");
}

TEST(JsonWriter, DecimalPlacesAndAccept) {
    JsonStringBuffer buffer;
    JsonWriter writer;
    // After writer.create(buffer, 2), the decimal-place limit still reads 324.
    ASSERT_TRUE(buffer.create(16));
    ASSERT_TRUE(writer.create(buffer, 2));
    EXPECT_EQ(writer.maxDecimalPlaces(), 324);
    writer.setMaxDecimalPlaces(3);
    EXPECT_EQ(writer.maxDecimalPlaces(), 3);
    // A negative limit is raised to 1.
    writer.setMaxDecimalPlaces(-5);
    EXPECT_EQ(writer.maxDecimalPlaces(), 1);
    writer.setMaxDecimalPlaces(3);

    // With a limit of 3, 3.14159 is written as 3.141, cut rather than rounded.
    JsonDocument document = parsed(R"({"pi":3.14159,"list":[[[[1]]]]})");
    writer.startObject();
    EXPECT_FALSE(document.accept(writer));  // a key is due
    writer.key("doc");
    // accept replays the whole document as writer events, so it succeeds wherever a value is due.
    EXPECT_TRUE(document.accept(writer));
    writer.endObject();
    EXPECT_EQ(buffer.getString(), R"({"doc":{"pi":3.141,"list":[[[[1]]]]}})");

    // A writer keeps writing safely into its buffer's storage after the buffer object goes.
    buffer.clear();
    buffer.destroy();
    EXPECT_TRUE(writer.writeInt(1));
    JsonStringBuffer next;
    ASSERT_TRUE(next.create());
    // reset binds the writer to another buffer, and only what is written after it reaches next.
    writer.reset(next);
    EXPECT_TRUE(writer.writeBool(true));
    EXPECT_EQ(next.getString(), "true");
}

TEST(JsonStringBuffer, ByteOperations) {
    JsonStringBuffer buffer;
    ASSERT_TRUE(buffer.create());
    EXPECT_NE(buffer.handle(), nullptr);
    // put and putUnsafe append single bytes, while push and pushUnsafe return room for the given
    // count of bytes, which the caller then fills.
    buffer.put('a');
    buffer.putUnsafe('b');
    char* room = buffer.push(3);
    ASSERT_NE(room, nullptr);
    std::copy_n("cde", 3, room);
    std::copy_n("fg", 2, buffer.pushUnsafe(2));
    EXPECT_EQ(buffer.getString(), "abcdefg");
    EXPECT_EQ(buffer.size(), 7u);
    EXPECT_EQ(buffer.length(), 7u);
    buffer.pop(2);
    EXPECT_EQ(buffer.getString(), "abcde");
    buffer.pop(100);  // no more than there is
    EXPECT_EQ(buffer.size(), 0u);
    // A request above kMaxBytes gives null instead of room.
    EXPECT_EQ(buffer.push(JsonStringBuffer::kMaxBytes + 1), nullptr);
    // reserve, shrinkToFit and flush return nothing checked here; they only need to run before
    // destroy.
    buffer.reserve(1000);
    buffer.shrinkToFit();
    buffer.flush();
    EXPECT_TRUE(buffer.destroy());
    EXPECT_EQ(buffer.handle(), nullptr);
}

}  // namespace
}  // namespace qm
