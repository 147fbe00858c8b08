/*
 * Implements JsonValue as a thin handle over the library's value type. Most methods convert
 * handle_ with toValue and check that the value exists and has the right kind through objectOf or
 * arrayOf. On a miss they return an empty JsonValue, false, zero or an empty string instead of
 * failing. Additions to objects and arrays go through appendMember and appendElement, which build
 * the new value with a caller-given allocator and return a handle to the stored copy. Values made
 * by createValue belong to the handle until destroyValue. Handles from findMember, at, getMembers
 * or the add calls point into their parent's storage.
 */
#include <algorithm>
#include <cfloat>
#include <limits>
#include <memory>

#include "json/json.h"
#include "json/json_internal.h"

namespace qm {

using json_detail::Allocator;
using json_detail::LibraryText;
using json_detail::toAllocator;
using json_detail::toJson;
using json_detail::toValue;
using json_detail::Value;

namespace {

// Yields null unless the handle names an object, so callers need one null check for both a missing
// value and a wrong kind.
Value* objectOf(JsonValueHandle handle) {
    Value* value = toValue(handle);
    return value != nullptr && value->IsObject() ? value : nullptr;
}

// Yields null unless the handle names an array, in the same way as objectOf.
Value* arrayOf(JsonValueHandle handle) {
    Value* value = toValue(handle);
    return value != nullptr && value->IsArray() ? value : nullptr;
}

// Appends a member whose value `fill` sets, and returns that value.
template <typename Fill>
JsonValue appendMember(JsonValueHandle handle, std::string_view name, JsonAllocator allocator,
                       Fill fill) {
    Value* object = objectOf(handle);
    Allocator* pool = toAllocator(allocator);
    if (object == nullptr || pool == nullptr) return {};
    const LibraryText text(name);
    // Names the library cannot hold are refused before the key is built.
    if (text.tooLong()) return {};
    Value key;
    key.SetString(text.data(), text.size(), *pool);
    Value value;
    // When the fill fails, for example on a text that is too long, the object is left without a
    // new member.
    if (!fill(value, *pool)) return {};
    // AddMember moves the key and the value into the object, leaving both locals null.
    object->AddMember(key, value, *pool);
    // The new member is the last one, so MemberEnd() - 1 reaches the stored value rather than the
    // moved-from local. Later additions may move the member storage and leave this handle
    // dangling.
    return toJson(&(object->MemberEnd() - 1)->value);
}

// Appends an element that `fill` sets, and returns it.
template <typename Fill>
JsonValue appendElement(JsonValueHandle handle, JsonAllocator allocator, Fill fill) {
    Value* array = arrayOf(handle);
    Allocator* pool = toAllocator(allocator);
    if (array == nullptr || pool == nullptr) return {};
    Value value;
    if (!fill(value, *pool)) return {};
    array->PushBack(value, *pool);
    // End() - 1 is the element just pushed, not the moved-from local.
    return toJson(array->End() - 1);
}

// Copies the text into storage from the pool. It returns false only when LibraryText reports the
// text too long, which the callers turn into an empty result.
bool setText(Value& value, std::string_view text, Allocator& pool) {
    const LibraryText utf8(text);
    if (utf8.tooLong()) return false;
    value.SetString(utf8.data(), utf8.size(), pool);
    return true;
}

// A name that is too long cannot match any member, so it is reported as not found without a
// search.
Value::MemberIterator memberNamed(Value& object, std::string_view name) {
    const LibraryText text(name);
    if (text.tooLong()) return object.MemberEnd();
    return object.FindMember(text.ref());
}

}  // namespace

// --- Handle management ---

bool JsonValue::createValue(JsonType kind) {
    // Accepts only kinds from Null to Number in JsonType's order, because that number is cast
    // straight to the library's type enum. Anything outside that range is refused.
    if (kind < JsonType::Null || kind > JsonType::Number) return false;
    auto value = std::make_unique<Value>(static_cast<rapidjson::Type>(kind));
    // Ownership passes to handle_ until destroyValue.
    handle_ = json_detail::toHandle(value.release());
    return true;
}

bool JsonValue::destroyValue() {
    if (handle_ == nullptr) return false;
    // Adopts the value made by createValue.
    std::unique_ptr<Value> owned(toValue(handle_));
    // The value is freed when owned leaves scope. handle_ is cleared first, so later calls see no
    // value.
    handle_ = nullptr;
    return true;
}

// --- Type tests ---

JsonType JsonValue::type() const {
    const Value* value = toValue(handle_);
    // Relies on JsonType following the library's type numbering, the same mapping createValue uses
    // in the other direction.
    return value == nullptr ? JsonType::Invalid : static_cast<JsonType>(value->GetType());
}

// Each generated test is false for a missing handle, so a null handle does not read as JSON null.
#define QM_JSON_TYPE_TEST(method, test)           \
    bool JsonValue::method() const {              \
        const Value* value = toValue(handle_);    \
        return value != nullptr && value->test(); \
    }
QM_JSON_TYPE_TEST(isNull, IsNull)
QM_JSON_TYPE_TEST(isFalse, IsFalse)
QM_JSON_TYPE_TEST(isTrue, IsTrue)
QM_JSON_TYPE_TEST(isBool, IsBool)
QM_JSON_TYPE_TEST(isObject, IsObject)
QM_JSON_TYPE_TEST(isArray, IsArray)
QM_JSON_TYPE_TEST(isNumber, IsNumber)
QM_JSON_TYPE_TEST(isInt, IsInt)
QM_JSON_TYPE_TEST(isUint, IsUint)
QM_JSON_TYPE_TEST(isInt64, IsInt64)
QM_JSON_TYPE_TEST(isUint64, IsUint64)
QM_JSON_TYPE_TEST(isDouble, IsDouble)
QM_JSON_TYPE_TEST(isString, IsString)
QM_JSON_TYPE_TEST(isLosslessDouble, IsLosslessDouble)
QM_JSON_TYPE_TEST(isFloat, IsFloat)
QM_JSON_TYPE_TEST(isLosslessFloat, IsLosslessFloat)
#undef QM_JSON_TYPE_TEST

// --- Scalars ---

bool JsonValue::getBool() const {
    const Value* value = toValue(handle_);
    // A missing or non-bool value reads as false, the same as a real false; use isBool to tell
    // them apart.
    return value != nullptr && value->IsBool() && value->GetBool();
}

std::int32_t JsonValue::getInt() const {
    const Value* value = toValue(handle_);
    // Gives zero for a missing value or one that does not fit int32. For example, 3000000000 fails
    // IsInt and gives 0, not a wrapped number.
    return value != nullptr && value->IsInt() ? value->GetInt() : 0;
}

std::int64_t JsonValue::getInt64() const {
    const Value* value = toValue(handle_);
    return value != nullptr && value->IsInt64() ? value->GetInt64() : 0;
}

double JsonValue::getDouble() const {
    const Value* value = toValue(handle_);
    // Any number kind converts, so a large int64 may lose precision here. Non-numbers give 0.0.
    return value != nullptr && value->IsNumber() ? value->GetDouble() : 0.0;
}

float JsonValue::getFloat() const {
    // For example, a stored 1e39 exceeds FLT_MAX and yields +infinity.
    const double number = getDouble();
    // Out of float's range the conversion is undefined; saturate instead.
    if (number > static_cast<double>(FLT_MAX)) return std::numeric_limits<float>::infinity();
    if (number < -static_cast<double>(FLT_MAX)) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(number);
}

std::string JsonValue::getString(bool /*utf8*/) const {
    const Value* value = toValue(handle_);
    if (value == nullptr || !value->IsString()) return {};
    // The length comes from the value, so embedded NUL bytes are kept.
    return std::string(value->GetString(), value->GetStringLength());
}

std::string_view JsonValue::getStringView() const {
    const Value* value = toValue(handle_);
    if (value == nullptr || !value->IsString()) return {};
    // The view points into the value's own storage and holds only while the value is unchanged.
    return {value->GetString(), value->GetStringLength()};
}

// Each setter returns *this so calls can be chained, or an empty JsonValue when there is no value.
JsonValue JsonValue::setNull() {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetNull();
    return *this;
}

JsonValue JsonValue::setBool(bool flag) {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetBool(flag);
    return *this;
}

JsonValue JsonValue::setObject() {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetObject();
    return *this;
}

JsonValue JsonValue::setArray() {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetArray();
    return *this;
}

JsonValue JsonValue::setInt(std::int32_t number) {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetInt(number);
    return *this;
}

JsonValue JsonValue::setInt64(std::int64_t number) {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetInt64(number);
    return *this;
}

JsonValue JsonValue::setFloat(float number) {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetFloat(number);
    return *this;
}

JsonValue JsonValue::setDouble(double number) {
    Value* value = toValue(handle_);
    if (value == nullptr) return {};
    value->SetDouble(number);
    return *this;
}

JsonValue JsonValue::setString(std::string_view text, JsonAllocator allocator, bool /*utf8*/) {
    Value* value = toValue(handle_);
    Allocator* pool = toAllocator(allocator);
    // Among the setters only this one needs the allocator, because the text is copied into it.
    if (value == nullptr || pool == nullptr || !setText(*value, text, *pool)) return {};
    return *this;
}

// --- Objects ---

std::size_t JsonValue::memberCount() const {
    const Value* value = toValue(handle_);
    if (value == nullptr) return 0;
    if (value->IsObject()) return value->MemberCount();
    // Callers count the elements of a parsed array this way too.
    return value->IsArray() ? value->Size() : 0;
}

bool JsonValue::isObjectEmpty() const {
    const Value* object = objectOf(handle_);
    return object != nullptr && object->ObjectEmpty();
}

std::size_t JsonValue::getMembers(std::vector<std::string>* names, std::vector<JsonValue>* values,
                                  bool /*utf8*/) const {
    Value* value = toValue(handle_);
    if (value == nullptr) return 0;
    // The output vectors are cleared before the kind check, so a non-object leaves them empty. A
    // null handle returns before this and leaves them as they were.
    if (names != nullptr) names->clear();
    if (values != nullptr) values->clear();
    if (!value->IsObject()) return 0;
    const std::size_t count = value->MemberCount();
    if (names != nullptr) names->reserve(count);
    if (values != nullptr) values->reserve(count);
    for (auto m = value->MemberBegin(); m != value->MemberEnd(); ++m) {
        if (names != nullptr)
            names->push_back(std::string(m->name.GetString(), m->name.GetStringLength()));
        // Each value handle points into this object's member storage.
        if (values != nullptr) values->push_back(toJson(&m->value));
    }
    return count;
}

bool JsonValue::hasMember(std::string_view name, bool /*utf8*/) const {
    Value* object = objectOf(handle_);
    return object != nullptr && memberNamed(*object, name) != object->MemberEnd();
}

JsonValue JsonValue::findMember(std::string_view name, bool /*utf8*/) const {
    Value* object = objectOf(handle_);
    if (object == nullptr) return {};
    const auto member = memberNamed(*object, name);
    return member == object->MemberEnd() ? JsonValue() : toJson(&member->value);
}

JsonValue JsonValue::addMember(std::string_view name, JsonValue v, JsonAllocator allocator,
                               bool /*utf8*/) {
    Value* source = toValue(v.handle_);
    Value* object = objectOf(handle_);
    // Moving a value into itself or into its own descendant would make a cycle.
    if (source == nullptr || object == nullptr || json_detail::contains(*source, object)) return {};
    // The source is moved only after appendMember has accepted the object, the allocator and the
    // name. A refused call therefore leaves the source intact.
    return appendMember(handle_, name, allocator, [source](Value& out, Allocator&) {
        out = *source;  // moves; the source becomes null
        return true;
    });
}

JsonValue JsonValue::addMemberNull(std::string_view name, JsonAllocator allocator, bool /*utf8*/) {
    // A Value starts out null, so the fill has nothing to set.
    return appendMember(handle_, name, allocator, [](Value&, Allocator&) { return true; });
}

JsonValue JsonValue::addMemberBool(std::string_view name, bool flag, JsonAllocator allocator,
                                   bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [flag](Value& out, Allocator&) {
        out.SetBool(flag);
        return true;
    });
}

JsonValue JsonValue::addMemberInt(std::string_view name, std::int32_t number,
                                  JsonAllocator allocator, bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [number](Value& out, Allocator&) {
        out.SetInt(number);
        return true;
    });
}

JsonValue JsonValue::addMemberInt64(std::string_view name, std::int64_t number,
                                    JsonAllocator allocator, bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [number](Value& out, Allocator&) {
        out.SetInt64(number);
        return true;
    });
}

JsonValue JsonValue::addMemberFloat(std::string_view name, float number, JsonAllocator allocator,
                                    bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [number](Value& out, Allocator&) {
        out.SetFloat(number);
        return true;
    });
}

JsonValue JsonValue::addMemberDouble(std::string_view name, double number, JsonAllocator allocator,
                                     bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [number](Value& out, Allocator&) {
        out.SetDouble(number);
        return true;
    });
}

JsonValue JsonValue::addMemberString(std::string_view name, std::string_view text,
                                     JsonAllocator allocator, bool /*utf8*/) {
    return appendMember(handle_, name, allocator,
                        [text](Value& out, Allocator& pool) { return setText(out, text, pool); });
}

JsonValue JsonValue::addMemberArray(std::string_view name, JsonAllocator allocator, bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [](Value& out, Allocator&) {
        out.SetArray();
        return true;
    });
}

JsonValue JsonValue::addMemberObject(std::string_view name, JsonAllocator allocator,
                                     bool /*utf8*/) {
    return appendMember(handle_, name, allocator, [](Value& out, Allocator&) {
        out.SetObject();
        return true;
    });
}

void JsonValue::removeAllMembers() {
    if (Value* object = objectOf(handle_)) object->RemoveAllMembers();
}

bool JsonValue::removeMember(std::string_view name, bool /*utf8*/) {
    Value* object = objectOf(handle_);
    if (object == nullptr) return false;
    const auto member = memberNamed(*object, name);
    if (member == object->MemberEnd()) return false;
    // RemoveMember moves the last member into the gap, so member order changes. Use eraseMember to
    // keep the order.
    object->RemoveMember(member);
    return true;
}

bool JsonValue::eraseMember(std::string_view name, bool /*utf8*/) {
    Value* object = objectOf(handle_);
    if (object == nullptr) return false;
    const auto member = memberNamed(*object, name);
    if (member == object->MemberEnd()) return false;
    // EraseMember shifts the later members down, so their order is kept.
    object->EraseMember(member);
    return true;
}

// --- Arrays ---

std::size_t JsonValue::size() const {
    // Gives zero for objects as well; memberCount counts both objects and arrays.
    const Value* array = arrayOf(handle_);
    return array == nullptr ? 0 : array->Size();
}

bool JsonValue::isEmpty() const {
    const Value* array = arrayOf(handle_);
    // False for a non-array, so false here does not mean the value has elements.
    return array != nullptr && array->Empty();
}

void JsonValue::clear() {
    if (Value* array = arrayOf(handle_)) array->Clear();
}

JsonValue JsonValue::at(std::size_t index) const {
    Value* array = arrayOf(handle_);
    if (array == nullptr || index >= array->Size()) return {};
    // index is below Size(), which is a SizeType, so the narrowing cast cannot drop bits.
    return toJson(&(*array)[static_cast<rapidjson::SizeType>(index)]);
}

JsonValue JsonValue::pushBack(JsonValue v, JsonAllocator allocator) {
    Value* source = toValue(v.handle_);
    Value* array = arrayOf(handle_);
    // Refuses to push a value into itself or into its own descendant, which would make a cycle.
    // The source is moved and becomes null.
    if (source == nullptr || array == nullptr || json_detail::contains(*source, array)) return {};
    return appendElement(handle_, allocator, [source](Value& out, Allocator&) {
        out = *source;
        return true;
    });
}

JsonValue JsonValue::pushBackNull(JsonAllocator allocator) {
    // A Value starts out null, so pushing it adds a JSON null.
    return appendElement(handle_, allocator, [](Value&, Allocator&) { return true; });
}

JsonValue JsonValue::pushBackBool(bool flag, JsonAllocator allocator) {
    return appendElement(handle_, allocator, [flag](Value& out, Allocator&) {
        out.SetBool(flag);
        return true;
    });
}

JsonValue JsonValue::pushBackInt(std::int32_t number, JsonAllocator allocator) {
    return appendElement(handle_, allocator, [number](Value& out, Allocator&) {
        out.SetInt(number);
        return true;
    });
}

JsonValue JsonValue::pushBackInt64(std::int64_t number, JsonAllocator allocator) {
    return appendElement(handle_, allocator, [number](Value& out, Allocator&) {
        out.SetInt64(number);
        return true;
    });
}

JsonValue JsonValue::pushBackFloat(float number, JsonAllocator allocator) {
    return appendElement(handle_, allocator, [number](Value& out, Allocator&) {
        out.SetFloat(number);
        return true;
    });
}

JsonValue JsonValue::pushBackDouble(double number, JsonAllocator allocator) {
    return appendElement(handle_, allocator, [number](Value& out, Allocator&) {
        out.SetDouble(number);
        return true;
    });
}

JsonValue JsonValue::pushBackString(std::string_view text, JsonAllocator allocator, bool /*utf8*/) {
    return appendElement(handle_, allocator,
                         [text](Value& out, Allocator& pool) { return setText(out, text, pool); });
}

JsonValue JsonValue::pushBackObject(JsonAllocator allocator) {
    return appendElement(handle_, allocator, [](Value& out, Allocator&) {
        out.SetObject();
        return true;
    });
}

JsonValue JsonValue::pushBackArray(JsonAllocator allocator) {
    return appendElement(handle_, allocator, [](Value& out, Allocator&) {
        out.SetArray();
        return true;
    });
}

JsonValue JsonValue::popBack() {
    Value* array = arrayOf(handle_);
    if (array == nullptr) return {};
    // Popping an empty array does nothing but still returns the array's handle.
    if (!array->Empty()) array->PopBack();
    return *this;
}

JsonValue JsonValue::erase(std::size_t index, std::size_t count) {
    Value* array = arrayOf(handle_);
    if (array == nullptr || index >= array->Size()) return {};
    // A count of 0 means one element, and the count is clamped to the elements that remain. For
    // example, size 5, index 3 and count 10 remove 2.
    const std::size_t removed =
        std::min(count == 0 ? std::size_t{1} : count, array->Size() - index);
    const auto first = array->Begin() + index;
    array->Erase(first, first + removed);
    return *this;
}

// --- Whole values ---

JsonValue JsonValue::swap(JsonValue other) {
    Value* value = toValue(handle_);
    Value* partner = toValue(other.handle_);
    if (value == nullptr || partner == nullptr) return {};
    // Swapping a value with itself is allowed. Swapping a container with something inside it is
    // refused, because each would end up holding itself.
    if (value != partner &&
        (json_detail::contains(*value, partner) || json_detail::contains(*partner, value)))
        return {};
    value->Swap(*partner);
    return *this;
}

JsonValue JsonValue::copyFrom(JsonValue source, JsonAllocator allocator) {
    Value* value = toValue(handle_);
    const Value* from = toValue(source.handle_);
    Allocator* pool = toAllocator(allocator);
    if (value == nullptr || from == nullptr || pool == nullptr) return {};
    // from is const, so the source keeps its contents; the copy is built with the given allocator.
    json_detail::deepCopy(*value, *from, *pool);
    return *this;
}

bool JsonValue::accept(JsonWriter& writer) const {
    const Value* value = toValue(handle_);
    if (value == nullptr || !writer.writer_) return false;
    json_detail::CheckedWriter& out = writer.writer_->writer;
    // Passes through the same beginValue gate as JsonWriter's own write calls, along with whether
    // the value is a string.
    return out.beginValue(value->IsString()) && json_detail::writeValue(*value, out);
}

std::string JsonValue::toString(bool /*utf8*/) const {
    const Value* value = toValue(handle_);
    if (value == nullptr) return {};
    // Writes into a local buffer, so no caller's writer is touched. A refused write gives an empty
    // string rather than partial text.
    json_detail::Buffer buffer;
    json_detail::CheckedWriter writer(buffer);
    if (!json_detail::writeValue(*value, writer)) return {};
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace qm
