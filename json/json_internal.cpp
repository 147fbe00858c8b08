/*
 * Shared helpers for the json classes: a UTF-8 check that decides when text is repaired on its way
 * into or out of the library, three tree walks that keep pending work in a heap vector instead of
 * the call stack, and nesting queries that CheckedWriter uses to refuse misplaced events.
 * contains, deepCopy and writeValue each walk depth-first without recursion, so nesting depth is
 * bounded by memory only. writeValue stops at the first refused event and returns false, leaving
 * what was already written in the buffer.
 */
#include "json/json_internal.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/text_codec.h"

namespace qm::json_detail {

bool isValidUtf8(std::string_view text) {
    // Every message passes here, so this is a tight check of its own: protocol text is
    // mostly ASCII, skipped a word at a time. Rejects what the codec's repair replaces:
    // stray continuation bytes, overlong forms, surrogates and values beyond U+10FFFF.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    const auto continuation = [](unsigned char c) { return (c & 0xC0u) == 0x80u; };
    while (p < end) {
        if (end - p >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p, sizeof word);
            // Each byte's top bit survives the mask only when that byte is not ASCII.
            const std::uint64_t high = word & kHighBits;
            if (high == 0) {
                p += 8;
                continue;
            }
            // Straight to the first non-ASCII byte (the lowest-addressed one on this
            // little-endian machine).
            if constexpr (std::endian::native == std::endian::little)
                p += static_cast<unsigned>(std::countr_zero(high)) / 8;
        }
        // On big-endian machines p is not advanced above, so this loop steps over the leading
        // ASCII bytes one at a time.
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
        } else if (lead < 0xC2) {
            return false;
        } else if (lead < 0xE0) {
            // The length check rejects a sequence cut off by the end of the text before any byte
            // past it is read.
            if (end - p < 2 || !continuation(p[1])) return false;
            p += 2;
        } else if (lead < 0xF0) {
            if (end - p < 3 || !continuation(p[1]) || !continuation(p[2])) return false;
            // E0 followed by less than A0 encodes a value below U+0800, and ED followed by A0 or
            // more encodes U+D800 to U+DFFF.
            if ((lead == 0xE0 && p[1] < 0xA0) || (lead == 0xED && p[1] > 0x9F)) return false;
            p += 3;
        } else if (lead < 0xF5) {
            if (end - p < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
                return false;
            // F0 followed by less than 90 encodes a value below U+10000; F4 followed by more than
            // 8F exceeds U+10FFFF.
            if ((lead == 0xF0 && p[1] < 0x90) || (lead == 0xF4 && p[1] > 0x8F)) return false;
            p += 4;
        } else {
            return false;
        }
    }
    return true;
}

LibraryText::LibraryText(std::string_view text) {
    // The library refuses null string addresses even for empty text.
    view_ = text.data() == nullptr ? std::string_view("") : text;
    if (!isValidUtf8(view_)) {
        // view_ then points into repaired_; a member-wise copy would keep pointing at the
        // original's string, and copying is deleted.
        repaired_ = TextCodec::repairUtf8(view_);
        view_ = repaired_;
    }
    // Measured after repair, which can lengthen the text; a length equal to the maximum is refused
    // too.
    tooLong_ = view_.size() >= std::numeric_limits<rapidjson::SizeType>::max();
}

std::string callerText(const char* text, std::size_t length) {
    if (text == nullptr) return {};
    const std::string_view view(text, length);
    return isValidUtf8(view) ? std::string(view) : TextCodec::repairUtf8(view);
}

bool contains(const Value& outer, const Value* inner) {
    // Addresses are compared, not contents, so an equal but separate tree does not count; the
    // worst case visits every node under outer.
    std::vector<const Value*> pending{&outer};
    while (!pending.empty()) {
        const Value* node = pending.back();
        pending.pop_back();
        if (node == inner) return true;
        if (node->IsObject()) {
            for (auto m = node->MemberBegin(); m != node->MemberEnd(); ++m)
                pending.push_back(&m->value);
        } else if (node->IsArray()) {
            for (auto e = node->Begin(); e != node->End(); ++e) pending.push_back(e);
        }
    }
    return false;
}

void deepCopy(Value& target, const Value& source, Allocator& allocator) {
    // Built aside first, so a source inside the target is read whole before the target changes.
    Value copy;
    // Each pending pair is a slot in the copy still to be filled and the source value it must
    // hold.
    std::vector<std::pair<Value*, const Value*>> pending{{&copy, &source}};
    while (!pending.empty()) {
        const auto [to, from] = pending.back();
        pending.pop_back();
        if (from->IsObject()) {
            to->SetObject();
            for (auto m = from->MemberBegin(); m != from->MemberEnd(); ++m) {
                Value name;
                // Names are copied into the allocator, so the copy never refers to the source's
                // storage.
                name.SetString(m->name.GetString(), m->name.GetStringLength(), allocator);
                Value placeholder;
                // AddMember can reallocate the member array and move earlier members, so no slot
                // address is queued until every member is in.
                to->AddMember(name, placeholder, allocator);
            }
            // Only now are the new members at their final addresses.
            auto m = from->MemberBegin();
            for (auto t = to->MemberBegin(); t != to->MemberEnd(); ++t, ++m)
                pending.emplace_back(&t->value, &m->value);
        } else if (from->IsArray()) {
            to->SetArray();
            to->Reserve(from->Size(), allocator);
            for (rapidjson::SizeType i = 0; i < from->Size(); ++i) {
                Value placeholder;
                to->PushBack(placeholder, allocator);
            }
            for (rapidjson::SizeType i = 0; i < from->Size(); ++i)
                pending.emplace_back(&(*to)[i], &(*from)[i]);
        } else if (from->IsString()) {
            // Always copied: the source may point into a caller's in-place buffer.
            to->SetString(from->GetString(), from->GetStringLength(), allocator);
        } else {
            to->CopyFrom(*from, allocator);
        }
    }
    // RapidJSON assignment moves: target takes the finished tree and copy is left null.
    target = copy;
}

bool writeValue(const Value& value, CheckedWriter& writer) {
    struct Level {
        const Value* container;
        rapidjson::SizeType next;
    };
    std::vector<Level> levels;
    const Value* current = &value;
    for (;;) {
        // A non-null current is a value still to be written; containers push a level, and their
        // children become current on later passes.
        if (current != nullptr) {
            bool written = true;
            switch (current->GetType()) {
                case rapidjson::kNullType:
                    written = writer.Null();
                    break;
                case rapidjson::kFalseType:
                    written = writer.Bool(false);
                    break;
                case rapidjson::kTrueType:
                    written = writer.Bool(true);
                    break;
                case rapidjson::kStringType:
                    written = writer.String(current->GetString(), current->GetStringLength(), true);
                    break;
                case rapidjson::kObjectType:
                    written = writer.StartObject();
                    levels.push_back({current, 0});
                    break;
                case rapidjson::kArrayType:
                    written = writer.StartArray();
                    levels.push_back({current, 0});
                    break;
                case rapidjson::kNumberType:
                    if (current->IsDouble()) {
                        // JSON has no NaN or infinity; refuse before the writer emits a separator.
                        if (!std::isfinite(current->GetDouble())) return false;
                        written = writer.Double(current->GetDouble());
                    } else if (current->IsInt()) {
                        written = writer.Int(current->GetInt());
                    } else if (current->IsUint()) {
                        written = writer.Uint(current->GetUint());
                    } else if (current->IsInt64()) {
                        written = writer.Int64(current->GetInt64());
                    } else {
                        written = writer.Uint64(current->GetUint64());
                    }
                    break;
            }
            if (!written) return false;
            current = nullptr;
        }
        if (levels.empty()) return true;
        Level& top = levels.back();
        const Value& container = *top.container;
        if (container.IsObject()) {
            if (top.next < container.MemberCount()) {
                const auto& member = container.MemberBegin()[top.next++];
                if (!writer.Key(member.name.GetString(), member.name.GetStringLength(), true))
                    return false;
                current = &member.value;
                continue;
            }
            levels.pop_back();
            if (!writer.EndObject()) return false;
        } else {
            if (top.next < container.Size()) {
                current = &container[top.next++];
                continue;
            }
            levels.pop_back();
            if (!writer.EndArray()) return false;
        }
    }
}

bool CheckedWriter::beginValue(bool isString) {
    if (level_stack_.Empty()) {
        // A finished top-level value is followed by a fresh start: Reset clears the writer's
        // nesting state but leaves the buffer's earlier output in place.
        if (hasRoot_) Reset(*os_);
        return true;
    }
    // Inside an array any value may go; inside an object a non-string is refused where a key is
    // due, while a string may serve as either.
    return isString || !keyDue();
}

bool CheckedWriter::keyDue() const {
    if (level_stack_.Empty()) return false;
    const Level* level = level_stack_.template Top<Level>();
    // The library counts keys and values together in an object, so an even count means a key comes
    // next: after {"a":1 the count is 2.
    return !level->inArray && level->valueCount % 2 == 0;
}

bool CheckedWriter::inObject() const {
    // Only the innermost open container decides; at top level both inObject and inArray are false.
    return !level_stack_.Empty() && !level_stack_.template Top<Level>()->inArray;
}

bool CheckedWriter::inArray() const {
    return !level_stack_.Empty() && level_stack_.template Top<Level>()->inArray;
}

}  // namespace qm::json_detail
