// fontconfig 2.14 loses a block while it parses its configuration files on first
// use; nothing of ours holds it. The leak checker is told so, and only about that
// library.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
