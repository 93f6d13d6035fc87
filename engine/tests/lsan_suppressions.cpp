// fontconfig 2.14 loses a few bytes while parsing its configuration files, once per
// process; that is not ours to fix.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}
