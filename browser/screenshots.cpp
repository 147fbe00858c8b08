/*
 * Builds a Page.captureScreenshot command, with an optional clip at scale 1 and JPEG format when
 * requested, then runs it and returns the text at /result/data.
 */
#include "browser/screenshots.h"

#include "browser/command_writer.h"
#include "browser/devtools_connection.h"

namespace qm {

std::string DevToolsConnection::captureScreenshot(std::optional<ScreenshotClip> clip,
                                                  int32_t format, int32_t quality) {
    CommandWriter w;
    w.member("method", "Page.captureScreenshot").beginObject("params");
    if (clip) {
        w.beginObject("clip")
            .memberDouble("x", clip->x)
            .memberDouble("y", clip->y)
            .memberDouble("width", clip->width)
            .memberDouble("height", clip->height)
            .memberInt("scale", 1)
            .endObject();
    }
    if (format == kImageJpeg) {
        w.member("format", "jpeg");
        // Quality is sent only when positive. Zero or a negative value leaves the field out.
        if (quality > 0) w.memberInt("quality", quality);
    }
    w.endObject();
    StatusOr<CommandAnswer> answer = execute(w.text());
    // A failed command returns an empty string instead of an error.
    return answer ? answer->text("/result/data") : "";
}

}  // namespace qm
