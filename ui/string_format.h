#pragma once

// UiStringFormat: how a control lays its text out (flags, alignments, trimming, the hotkey
// prefix), kept with the flag numbers the kit's callers use and turned into the platform's
// TextFormat for drawing.

#include <cstdint>

#include "platform/text_layout.h"

namespace qm {

// Flag bits of a string format.
enum StringFormatFlag : std::uint32_t {
    kFormatNoFontFallback = 0x0400,  // fontconfig always falls back; kept for callers
    kFormatMeasureTrailingSpaces = 0x0800,
    kFormatNoWrap = 0x1000,
    kFormatLineLimit = 0x2000,  // only lines that fit whole are drawn
    kFormatNoClip = 0x4000,
};

class UiStringFormat {
  public:
    UiStringFormat() = default;
    explicit UiStringFormat(std::uint32_t flags) { create(flags); }

    // Starts over with these flags, near alignments, no trimming and no hotkey prefix.
    // `language` is kept for callers; text is always laid out as simplified Chinese.
    void create(std::uint32_t flags = 0, int language = 0);
    // Back to a format that was never created.
    void release() { *this = UiStringFormat(); }

    [[nodiscard]] TextAlign alignment() const { return alignment_; }
    void setAlignment(TextAlign value) { alignment_ = value; }
    [[nodiscard]] TextAlign lineAlignment() const { return lineAlignment_; }
    void setLineAlignment(TextAlign value) { lineAlignment_ = value; }
    [[nodiscard]] Trimming trimming() const { return trimming_; }
    void setTrimming(Trimming value) { trimming_ = value; }
    [[nodiscard]] HotkeyPrefix hotkeyPrefix() const { return hotkeyPrefix_; }
    void setHotkeyPrefix(HotkeyPrefix value) { hotkeyPrefix_ = value; }
    [[nodiscard]] std::uint32_t flags() const { return flags_; }
    void setFlags(std::uint32_t value) { flags_ = value; }
    // Distance between tab stops in pixels (0: the default).
    [[nodiscard]] float tabWidth() const { return tabWidth_; }
    void setTabWidth(float value) { tabWidth_ = value; }

    // The format to lay text out with.
    [[nodiscard]] TextFormat handle() const;

  private:
    std::uint32_t flags_ = 0;
    TextAlign alignment_ = TextAlign::near;
    TextAlign lineAlignment_ = TextAlign::near;
    Trimming trimming_ = Trimming::none;
    HotkeyPrefix hotkeyPrefix_ = HotkeyPrefix::none;
    float tabWidth_ = 0;
};

}  // namespace qm
