// The leak checker of this toolchain crashes while walking the thread storage of the
// libraries PDFium.dll brings in (poppler-glib and glib, opened with dlopen) when the
// form-fill environment has run. Blocks held only from thread storage are therefore not
// roots here; every other root (stacks, registers, globals) still is, and leaks are still
// reported.
extern "C" const char* __lsan_default_options() {
    return "use_tls=0";
}
