# Every outside library the build uses, looked up once for the whole tree
# (each pkg-config check costs a dozen pkg-config runs at configure time).
# The imported targets are global, so any folder links them by these names.
set(CMAKE_FIND_PACKAGE_TARGETS_GLOBAL ON)
find_package(OpenSSL REQUIRED)
find_package(PNG REQUIRED)
find_package(nlohmann_json REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)

foreach(dep
    "ICU_UC icu-uc" "ICU_I18N icu-i18n" "GLIB glib-2.0" "GIO gio-2.0" "GTK gtk+-3.0"
    "WEBKITGTK webkit2gtk-4.1" "BROTLI_ENCODER libbrotlienc" "BROTLI_DECODER libbrotlidec"
    "SODIUM libsodium" "X11_TEST xtst x11")
  separate_arguments(dep)
  pkg_check_modules(${dep} REQUIRED IMPORTED_TARGET GLOBAL)
endforeach()
# Optional: only a cross-check test uses it.
pkg_check_modules(SENTENCEPIECE IMPORTED_TARGET GLOBAL sentencepiece)
