#include "json/json_internal.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "support/text_codec.h"

namespace qm::json_detail {

bool isValidUtf8(std::string_view text) {
    // Protocol text is mostly ASCII: skip it a word at a time and check only the runs of
    // non-ASCII bytes, which a well-formed sequence never spans beyond.
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint64_t word = 0;
        while (i + sizeof word <= text.size()) {
            std::memcpy(&word, text.data() + i, sizeof word);
            if ((word & kHighBits) != 0) break;
            i += sizeof word;
        }
        while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        std::size_t end = i;
        while (end < text.size() && static_cast<unsigned char>(text[end]) >= 0x80) ++end;
        if (end > i && !TextCodec::isValidUtf8(text.substr(i, end - i))) return false;
        i = end;
    }
    return true;
}

LibraryText::LibraryText(std::string_view text) {
    // The library refuses null string addresses even for empty text.
    view_ = text.data() == nullptr ? std::string_view("") : text;
    if (!isValidUtf8(view_)) {
        repaired_ = TextCodec::repairUtf8(view_);
        view_ = repaired_;
    }
    tooLong_ = view_.size() >= std::numeric_limits<rapidjson::SizeType>::max();
}

std::string callerText(const char* text, std::size_t length) {
    if (text == nullptr) return {};
    const std::string_view view(text, length);
    return isValidUtf8(view) ? std::string(view) : TextCodec::repairUtf8(view);
}

bool contains(const Value& outer, const Value* inner) {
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
    std::vector<std::pair<Value*, const Value*>> pending{{&copy, &source}};
    while (!pending.empty()) {
        const auto [to, from] = pending.back();
        pending.pop_back();
        if (from->IsObject()) {
            to->SetObject();
            for (auto m = from->MemberBegin(); m != from->MemberEnd(); ++m) {
                Value name;
                name.SetString(m->name.GetString(), m->name.GetStringLength(), allocator);
                Value placeholder;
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
        if (hasRoot_) Reset(*os_);
        return true;
    }
    return isString || !keyDue();
}

bool CheckedWriter::keyDue() const {
    if (level_stack_.Empty()) return false;
    const Level* level = level_stack_.template Top<Level>();
    return !level->inArray && level->valueCount % 2 == 0;
}

bool CheckedWriter::inObject() const {
    return !level_stack_.Empty() && !level_stack_.template Top<Level>()->inArray;
}

bool CheckedWriter::inArray() const {
    return !level_stack_.Empty() && level_stack_.template Top<Level>()->inArray;
}

}  // namespace qm::json_detail
