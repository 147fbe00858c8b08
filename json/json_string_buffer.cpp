/*
 * Wraps a library string buffer in a shared block that this object holds. create makes a fresh
 * block and refuses capacities above kMaxBytes. While no block is held, every other call does
 * nothing or returns an empty or zero result. JsonWriter::create and reset take the same block, so
 * text a writer writes lands in this buffer.
 */
#include <algorithm>
#include <memory>

#include "json/json.h"
#include "json/json_internal.h"

namespace qm {

bool JsonStringBuffer::create(std::size_t capacity) {
    if (capacity > kMaxBytes) return false;
    auto data = std::make_shared<JsonBufferData>();
    // The library takes the capacity as a hint for its first growth.
    if (capacity != 0) data->buffer.Reserve(capacity);
    // Replaces any buffer held before.
    buffer_ = std::move(data);
    return true;
}

bool JsonStringBuffer::destroy() {
    const bool held = buffer_ != nullptr;
    buffer_.reset();
    return held;
}

JsonBufferHandle JsonStringBuffer::handle() const {
    return buffer_.get();
}

void JsonStringBuffer::put(char c) {
    if (buffer_) buffer_->buffer.Put(c);
}

void JsonStringBuffer::putUnsafe(char c) {
    put(c);
}

void JsonStringBuffer::flush() {
    if (buffer_) buffer_->buffer.Flush();
}

void JsonStringBuffer::clear() {
    if (buffer_) buffer_->buffer.Clear();
}

void JsonStringBuffer::shrinkToFit() {
    if (buffer_) buffer_->buffer.ShrinkToFit();
}

void JsonStringBuffer::reserve(std::size_t count) {
    if (buffer_ && count <= kMaxBytes) buffer_->buffer.Reserve(count);
}

char* JsonStringBuffer::push(std::size_t count) {
    // Refuses growth that would take the size past kMaxBytes, and the min keeps the subtraction
    // from wrapping. For example, with a limit of 100 and a size of 90, at most 10 more bytes can
    // be pushed.
    if (!buffer_ || count > kMaxBytes - std::min(kMaxBytes, size())) return nullptr;
    return buffer_->buffer.Push(count);
}

char* JsonStringBuffer::pushUnsafe(std::size_t count) {
    return push(count);
}

void JsonStringBuffer::pop(std::size_t count) {
    // Clamps the count to the current size, so popping more than is held just empties the buffer.
    if (buffer_) buffer_->buffer.Pop(std::min(count, size()));
}

std::string JsonStringBuffer::getString(bool /*utf8*/) const {
    if (!buffer_) return {};
    return json_detail::callerText(buffer_->buffer.GetString(), buffer_->buffer.GetSize());
}

std::size_t JsonStringBuffer::size() const {
    return buffer_ ? buffer_->buffer.GetSize() : 0;
}

std::size_t JsonStringBuffer::length() const {
    return size();
}

}  // namespace qm
