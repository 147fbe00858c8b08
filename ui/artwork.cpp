/*
 * Hands out the program's pictures as spans over PNG bytes linked into the binary. The macro
 * declares each byte array and its size as extern in qm::embedded, and defines a file-local
 * function that wraps the pair in a Bytes span. Each public function picks one of those wrappers
 * by scale or by icon size. The arrays have static storage, so the spans stay valid for the whole
 * run and nothing is copied or freed.
 */
#include "ui/artwork.h"

#include <cstddef>

// The arrays are written by qm_embed_files (cmake/QmEmbed.cmake).
#define QM_EMBEDDED(name)                                       \
    namespace qm::embedded {                                    \
    extern const unsigned char name[];                          \
    extern const std::size_t name##_size;                       \
    }                                                           \
    static qm::artwork::Bytes name##_bytes() {                  \
        return {qm::embedded::name, qm::embedded::name##_size}; \
    }

// One line per array. Each name must match a defined array and its _size companion, or the link
// fails.
QM_EMBEDDED(ui_artwork_caption_sprite_png)
QM_EMBEDDED(ui_artwork_caption_sprite_2x_png)
QM_EMBEDDED(ui_artwork_message_icons_png)
QM_EMBEDDED(ui_artwork_message_icons_2x_png)
QM_EMBEDDED(ui_artwork_message_bands_png)
QM_EMBEDDED(ui_artwork_message_bands_2x_png)
QM_EMBEDDED(ui_artwork_message_button_png)
QM_EMBEDDED(ui_artwork_message_button_2x_png)
QM_EMBEDDED(ui_artwork_combo_frame_png)
QM_EMBEDDED(ui_artwork_combo_frame_2x_png)
QM_EMBEDDED(ui_artwork_combo_arrow_png)
QM_EMBEDDED(ui_artwork_combo_arrow_2x_png)
QM_EMBEDDED(ui_artwork_main_background_png)
QM_EMBEDDED(ui_artwork_main_background_2x_png)
QM_EMBEDDED(ui_artwork_menu_pin_png)
QM_EMBEDDED(ui_artwork_menu_pin_2x_png)
QM_EMBEDDED(ui_artwork_menu_unpin_png)
QM_EMBEDDED(ui_artwork_menu_unpin_2x_png)
QM_EMBEDDED(ui_artwork_menu_chat_png)
QM_EMBEDDED(ui_artwork_menu_chat_2x_png)
QM_EMBEDDED(ui_artwork_menu_shop_chat_png)
QM_EMBEDDED(ui_artwork_menu_shop_chat_2x_png)
QM_EMBEDDED(ui_artwork_menu_site_png)
QM_EMBEDDED(ui_artwork_menu_site_2x_png)
QM_EMBEDDED(data_icons_hicolor_16x16_apps_quillmoor_png)
QM_EMBEDDED(data_icons_hicolor_32x32_apps_quillmoor_png)
QM_EMBEDDED(data_icons_hicolor_48x48_apps_quillmoor_png)
QM_EMBEDDED(data_icons_hicolor_64x64_apps_quillmoor_png)
QM_EMBEDDED(data_icons_hicolor_128x128_apps_quillmoor_png)

namespace qm::artwork {

// Only a scale of exactly 2 takes the 2x sheet; 1, 0, 3 or any other value gets the 1x sheet, and
// every scaled function below follows the same rule.
Bytes captionSprite(int scale) {
    return scale == 2 ? ui_artwork_caption_sprite_2x_png_bytes()
                      : ui_artwork_caption_sprite_png_bytes();
}
Bytes messageIcons(int scale) {
    return scale == 2 ? ui_artwork_message_icons_2x_png_bytes()
                      : ui_artwork_message_icons_png_bytes();
}
Bytes messageBands(int scale) {
    return scale == 2 ? ui_artwork_message_bands_2x_png_bytes()
                      : ui_artwork_message_bands_png_bytes();
}
Bytes messageButton(int scale) {
    return scale == 2 ? ui_artwork_message_button_2x_png_bytes()
                      : ui_artwork_message_button_png_bytes();
}
Bytes comboFrame(int scale) {
    return scale == 2 ? ui_artwork_combo_frame_2x_png_bytes() : ui_artwork_combo_frame_png_bytes();
}
Bytes comboArrow(int scale) {
    return scale == 2 ? ui_artwork_combo_arrow_2x_png_bytes() : ui_artwork_combo_arrow_png_bytes();
}
Bytes mainBackground(int scale) {
    return scale == 2 ? ui_artwork_main_background_2x_png_bytes()
                      : ui_artwork_main_background_png_bytes();
}
Bytes menuPinIcon(int scale) {
    return scale == 2 ? ui_artwork_menu_pin_2x_png_bytes() : ui_artwork_menu_pin_png_bytes();
}
Bytes menuUnpinIcon(int scale) {
    return scale == 2 ? ui_artwork_menu_unpin_2x_png_bytes() : ui_artwork_menu_unpin_png_bytes();
}
Bytes menuChatIcon(int scale) {
    return scale == 2 ? ui_artwork_menu_chat_2x_png_bytes() : ui_artwork_menu_chat_png_bytes();
}
Bytes menuShopChatIcon(int scale) {
    return scale == 2 ? ui_artwork_menu_shop_chat_2x_png_bytes()
                      : ui_artwork_menu_shop_chat_png_bytes();
}
Bytes menuSiteIcon(int scale) {
    return scale == 2 ? ui_artwork_menu_site_2x_png_bytes() : ui_artwork_menu_site_png_bytes();
}

// Switches on the exact pixel size: 48 gives the 48-pixel icon, while 40 or 256 falls to the
// default.
Bytes appIcon(int size) {
    switch (size) {
        case 16:
            return data_icons_hicolor_16x16_apps_quillmoor_png_bytes();
        case 32:
            return data_icons_hicolor_32x32_apps_quillmoor_png_bytes();
        case 48:
            return data_icons_hicolor_48x48_apps_quillmoor_png_bytes();
        case 64:
            return data_icons_hicolor_64x64_apps_quillmoor_png_bytes();
        case 128:
            return data_icons_hicolor_128x128_apps_quillmoor_png_bytes();
        // Any size not listed gets an empty span of length 0.
        default:
            return {};
    }
}

}  // namespace qm::artwork
