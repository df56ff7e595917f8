// Fontconfig keeps a cache for the process that LeakSanitizer reports once a Qt dialog has drawn
// text; it is the library's, not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
