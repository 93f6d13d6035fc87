// fontconfig 2.14 loses a block while it parses its configuration files on first
// use; nothing of ours holds it. The services' programs also carry the PDF kit, whose
// libraries (cairo, pango, poppler, GLib, CUPS) keep process-wide caches: the leak
// checker is told about those libraries, and only those.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libpoppler\nleak:"
           "libglib\nleak:libcups.so\n";
}
