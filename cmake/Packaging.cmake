# The Debian package (scripts/package, docs/packaging.md): everything `cmake --install`
# installs, under /usr, with its library dependencies computed by dpkg-shlibdeps.

# `cpack` and the install target install what is built and build nothing: the package test
# packs the build tree it runs in, and a package needs only the program built.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(QM_PACKAGE_MAINTAINER "Quillmoor developers <quillmoor@invalid>"
    CACHE STRING "The Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quillmoor)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${QM_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "keyword research on Chinese web search, related searches layer by layer")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Quillmoor walks the related searches of Toutiao's web search layer by layer from seed\n\
keywords and lists every new word with its seed and layer. It borrows the cookies of a\n\
local Chromium through the DevTools protocol. A desktop window and a command line\n\
(quillmoor collect) drive the same collection.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The browser it drives, the desktop's open operation, a font with Chinese characters, and the
# AT-SPI bridge and libdbus, which the accessibility bridge loads when it starts (dpkg-shlibdeps
# cannot see libraries loaded at run time; without them the bridge stays off).
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "chromium | google-chrome-stable, xdg-utils, fonts-noto-cjk, libatk-bridge2.0-0, libdbus-1-3")
include(CPack)
