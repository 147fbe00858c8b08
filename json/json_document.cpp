/*
 * JsonDocument owns one JsonDocumentData (a RapidJSON document plus the outcome of its last parse)
 * and exposes that document's root as its own JsonValue handle, so every step that replaces or
 * drops document_ also resets the handle. Each parse first calls create, then hands the text to
 * the json_detail parsers, which record the code and offset that parseError and errorOffset
 * report. The pointer methods pass the pointer text through LibraryText and build a RapidJSON
 * Pointer, and those that may create run elementsAdded before anything is added.
 */
#include <rapidjson/error/en.h>
#include <rapidjson/pointer.h>

#include <memory>

#include "json/json.h"
#include "json/json_internal.h"

namespace qm {

using json_detail::Document;
using json_detail::LibraryText;
using json_detail::toJson;
using json_detail::Value;

namespace {

using Pointer = rapidjson::Pointer;

Value* rootOf(JsonDocumentData* data) {
    return data == nullptr ? nullptr : &data->document;
}

Value::ConstMemberIterator memberOf(const Value& object, const Pointer::Token& token) {
    // StringRef wraps the token's bytes without copying them; index tokens still carry their
    // digits as a name, so they are looked up as names here.
    return object.FindMember(Value(rapidjson::StringRef(token.name, token.length)));
}

// How many array elements creating the path would add. A pointer from outside such as
// "/list/4000000000" must not make the document allocate without bound.
std::size_t elementsAdded(const Pointer& pointer, const Value& root) {
    std::size_t added = 0;
    const Value* node = &root;  // nullptr once the path runs into parts still to be created
    for (std::size_t i = 0; i < pointer.GetTokenCount(); ++i) {
        const Pointer::Token& token = pointer.GetTokens()[i];
        const bool isIndex = token.index != rapidjson::kPointerInvalidIndex;
        // Past the end of what exists, each index token builds a new array of index + 1 elements:
        // "/a/3" with no "a" adds 4.
        if (node == nullptr) {
            if (isIndex) added += std::size_t{token.index} + 1;
        } else if (node->IsArray() && token.length == 1 && token.name[0] == '-') {
            added += 1;
            node = nullptr;
        } else if (node->IsObject()) {
            // A missing member adds no array elements itself, but everything after it in the path
            // is new.
            const auto member = memberOf(*node, token);
            node = member == node->MemberEnd() ? nullptr : &member->value;
        } else if (isIndex && node->IsArray()) {
            if (token.index < node->Size()) {
                node = &(*node)[token.index];
            } else {
                // Only the gap past the current end counts: index 5 in an array of size 2 adds 5 +
                // 1 - 2 = 4.
                added += std::size_t{token.index} + 1 - node->Size();
                node = nullptr;
            }
        } else {
            // A scalar or an array met by a name is replaced by a fresh container.
            if (isIndex) added += std::size_t{token.index} + 1;
            node = nullptr;
        }
        if (added > JsonDocument::kMaxPointerGrowth) return added;
    }
    return added;
}

}  // namespace

void JsonDocumentDeleter::operator()(JsonDocumentData* document) const {
    // Adopting the pointer into a unique_ptr deletes it at scope end, here where JsonDocumentData
    // is complete; a null pointer deletes nothing.
    std::unique_ptr<JsonDocumentData> owned(document);
}

JsonDocument::JsonDocument(JsonDocument&& other) noexcept
    : JsonValue(other.handle()), document_(std::move(other.document_)) {
    // The source loses its handle as well as its document, so it no longer refers into the tree it
    // gave away.
    other.setHandle(nullptr);
}

JsonDocument& JsonDocument::operator=(JsonDocument&& other) noexcept {
    if (this != &other) {
        document_ = std::move(other.document_);
        setHandle(other.handle());
        other.setHandle(nullptr);
    }
    return *this;
}

bool JsonDocument::create() {
    // Any previous document and every value in it are freed; the fresh data starts with no parse
    // error recorded.
    document_.reset(std::make_unique<JsonDocumentData>().release());
    setHandle(json_detail::toHandle(rootOf(document_.get())));
    return true;
}

void JsonDocument::destroy() {
    document_.reset();
    setHandle(nullptr);
}

bool JsonDocument::parse(std::string_view text, bool /*utf8*/) {
    // A fresh document per parse: the old allocator's memory goes with the old content.
    create();
    // On failure the parser sets the document to null, so the handle then refers to a null value.
    json_detail::parseText(*document_, text);
    return document_->error == rapidjson::kParseErrorNone;
}

bool JsonDocument::parseInPlace(char* buffer) {
    if (buffer == nullptr) return false;
    const std::string_view text(buffer);
    // Repair may lengthen the text, which cannot happen in place.
    if (!json_detail::isValidUtf8(text)) return parse(text);
    create();
    json_detail::parseInSitu(*document_, buffer);
    return document_->error == rapidjson::kParseErrorNone;
}

int JsonDocument::parseError() const {
    if (!document_) return rapidjson::kParseErrorDocumentEmpty;
    return static_cast<int>(document_->error);
}

std::ptrdiff_t JsonDocument::errorOffset() const {
    if (!document_) return -1;
    return static_cast<std::ptrdiff_t>(document_->errorOffset);
}

std::string JsonDocument::parseErrorText(int code) {
    // Any int may arrive here, so codes outside the library's enumeration get fixed text instead
    // of a lookup.
    if (code < rapidjson::kParseErrorNone || code > rapidjson::kParseErrorTermination)
        return "Unknown error.";
    return rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(code));
}

JsonAllocator JsonDocument::allocator() const {
    if (!document_) return nullptr;
    return json_detail::toAllocatorHandle(&document_->document.GetAllocator());
}

JsonValue JsonDocument::createByPointer(std::string_view pointer, bool /*utf8*/) {
    if (!document_) return {};
    const LibraryText text(pointer);
    const Pointer path(text.data(), text.view().size());
    Document& document = document_->document;
    // Create only adds what is missing and returns an existing value as it is; the growth check
    // runs first, so a refused pointer adds nothing.
    if (!path.IsValid() || elementsAdded(path, document) > kMaxPointerGrowth) return {};
    return toJson(&path.Create(document, document.GetAllocator()));
}

JsonValue JsonDocument::getByPointer(std::string_view pointer, bool /*utf8*/,
                                     std::size_t* unresolvedToken) const {
    if (!document_) return {};
    const LibraryText text(pointer);
    const Pointer path(text.data(), text.view().size());
    if (!path.IsValid()) {
        // A malformed pointer reports token 0 as unresolved; a found value leaves unresolvedToken
        // untouched.
        if (unresolvedToken != nullptr) *unresolvedToken = 0;
        return {};
    }
    std::size_t unresolved = 0;
    Value* value = path.Get(document_->document, &unresolved);
    if (value == nullptr && unresolvedToken != nullptr) *unresolvedToken = unresolved;
    return toJson(value);
}

JsonValue JsonDocument::getByPointerWithDefault(std::string_view pointer, JsonValue defaultValue,
                                                bool /*utf8*/) {
    const Value* fallback = json_detail::toValue(defaultValue.handle());
    // Without a default there is nothing to store, so the call fails even when the path already
    // exists.
    if (!document_ || fallback == nullptr) return {};
    const LibraryText text(pointer);
    const Pointer path(text.data(), text.view().size());
    Document& document = document_->document;
    if (!path.IsValid() || elementsAdded(path, document) > kMaxPointerGrowth) return {};
    Value* present = path.Get(document);
    if (present != nullptr) return toJson(present);
    // Copied before the path is created: the default may live in this document, where
    // creating the path can move it.
    Value copy;
    json_detail::deepCopy(copy, *fallback, document.GetAllocator());
    Value& value = path.Create(document, document.GetAllocator());
    value = copy;
    return toJson(&value);
}

}  // namespace qm
