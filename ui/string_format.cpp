/*
 * Holds a control's text layout settings and converts them to the platform TextFormat.
 */
#include "ui/string_format.h"

namespace qm {

// Resets every field before storing the flags; language is ignored.
void UiStringFormat::create(std::uint32_t flags, int language) {
    (void)language;
    *this = UiStringFormat();
    flags_ = flags;
}

// The no-wrap and no-clip bits are inverted into wordWrap and clip.
TextFormat UiStringFormat::handle() const {
    TextFormat format;
    format.alignment = alignment_;
    format.lineAlignment = lineAlignment_;
    format.wordWrap = (flags_ & kFormatNoWrap) == 0;
    format.trimming = trimming_;
    format.hotkeyPrefix = hotkeyPrefix_;
    format.clip = (flags_ & kFormatNoClip) == 0;
    format.lineLimit = (flags_ & kFormatLineLimit) != 0;
    format.tabWidth = tabWidth_;
    return format;
}

}  // namespace qm
