#pragma once

// The pictures the program carries, as PNG data compiled into it. They are drawn by
// tools/artwork (the committed files under ui/artwork/ and data/icons/); sizes and cells:
//
// | Picture          | Size      | Cells                                                     |
// |------------------|-----------|-----------------------------------------------------------|
// | captionSprite    | 729 x 20  | per button normal, hover, pressed, cut from y 2, 19 high: |
// |                  |           | close x 0/40/80 (39 wide), maximise 120/149/178, restore  |
// |                  |           | 207/236/265, minimise 294/323/352, keep-on-top 381/410/   |
// |                  |           | 439, help 468/497/526, settings 555/584/613, menu         |
// |                  |           | 642/671/700 (28 wide)                                     |
// | messageIcons     | 200 x 40  | 40 x 40: error x 0, warning 40, question 80,              |
// |                  |           | information 120, success 160                              |
// | messageBands     | 2 x 160   | rows 0-95 top band, 97-128 middle, 129-159 bottom         |
// | messageButton    | 20 x 42   | 20 x 14: normal y 0, hover and focus 14, pressed 28;      |
// |                  |           | nine-grid margins 4                                       |
// | comboFrame       | 40 x 26   | 20 x 26: closed x 0, open x 20                            |
// | comboArrow       | 30 x 12   | 15 x 12: closed x 0, open x 15                            |
// | mainBackground   | 520 x 400 | the main window's background picture                      |
// | menu icons       | 20-25 px  | the caption menu's items                                  |
//
// Each is drawn at 1x and 2x (scale 2: twice the pixels, the same size in units and the same
// cells in units); a 2x desktop takes the 2x sheet, other scales above 1 draw it smaller.

#include <cstdint>
#include <span>

namespace qm::artwork {

using Bytes = std::span<const std::uint8_t>;

[[nodiscard]] Bytes captionSprite(int scale = 1);
[[nodiscard]] Bytes messageIcons(int scale = 1);
[[nodiscard]] Bytes messageBands(int scale = 1);
[[nodiscard]] Bytes messageButton(int scale = 1);
[[nodiscard]] Bytes comboFrame(int scale = 1);
[[nodiscard]] Bytes comboArrow(int scale = 1);
[[nodiscard]] Bytes mainBackground(int scale = 1);
[[nodiscard]] Bytes menuPinIcon(int scale = 1);       // 22 x 22, "窗口置顶"
[[nodiscard]] Bytes menuUnpinIcon(int scale = 1);     // 22 x 22, "取消置顶"
[[nodiscard]] Bytes menuChatIcon(int scale = 1);      // 20 x 20, "联系QQ"
[[nodiscard]] Bytes menuShopChatIcon(int scale = 1);  // 25 x 25, "联系旺旺"
[[nodiscard]] Bytes menuSiteIcon(int scale = 1);      // 22 x 22, "打开官网"
// The program's icon at 16, 32, 48, 64 or 128 pixels; empty for other sizes.
[[nodiscard]] Bytes appIcon(int size);

}  // namespace qm::artwork
