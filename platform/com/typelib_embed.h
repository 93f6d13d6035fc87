/* Embedding a type library in a shared library (C and C++).
 *
 * A component carries its type library in the ELF section ".typelib", which the
 * program reads from the file without loading the library. The section holds one
 * type library in this little-endian format:
 *
 *   magic        4 bytes  "TLIB"
 *   version      u16      format version, 1
 *   name         u16 n, n bytes of UTF-8, one NUL byte (not counted in n)
 *   guid         16 bytes the library's GUID in the Windows layout: Data1 u32,
 *                         Data2 u16, Data3 u16 (each little-endian), Data4 8 bytes
 *   count        u32      number of type infos
 *   count times:
 *     name       u16 n, n bytes of UTF-8, one NUL byte
 *     kind       u16      TYPEKIND: 0 enum, 1 record, 2 module, 3 interface,
 *                         4 dispatch, 5 coclass, 6 alias, 7 union
 *     guid       16 bytes as above
 *
 * Bytes after the last type info must be zero. A library embeds its type library
 * once, with an X-macro list of its types:
 *
 *   #define ZENTROVA_TYPES(X) \
 *       X(coclass, "ZentrovaX", TOLVREK_TKIND_COCLASS, \
 *         (0x1EA8EE18, 0x48CB, 0x49B6, 0x95, 0x25, 0xCF, 0x08, 0xBD, 0x60, 0x01, 0x75))
 *   TOLVREK_TYPELIB(zentrova_typelib, "Zentrova",
 *       (0x12345678, 0x1234, 0x1234, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0),
 *       ZENTROVA_TYPES)
 *
 * The first argument of each X entry is a C identifier unique within the list.
 * The object is marked used and retained so that neither the compiler nor
 * --gc-sections drops it. Works with gcc -m32 -nostdlib -shared as well. */
#ifndef TOLVREK_PLATFORM_COM_TYPELIB_EMBED_H
#define TOLVREK_PLATFORM_COM_TYPELIB_EMBED_H

#define TOLVREK_TKIND_ENUM 0
#define TOLVREK_TKIND_RECORD 1
#define TOLVREK_TKIND_MODULE 2
#define TOLVREK_TKIND_INTERFACE 3
#define TOLVREK_TKIND_DISPATCH 4
#define TOLVREK_TKIND_COCLASS 5
#define TOLVREK_TKIND_ALIAS 6
#define TOLVREK_TKIND_UNION 7

#define TOLVREK_TL_U16(v) (unsigned char)((v)&0xFF), (unsigned char)(((v) >> 8) & 0xFF)
#define TOLVREK_TL_U32(v) \
    TOLVREK_TL_U16((unsigned long)(v)&0xFFFF), TOLVREK_TL_U16(((unsigned long)(v) >> 16) & 0xFFFF)
#define TOLVREK_TL_GUID(d1, d2, d3, b0, b1, b2, b3, b4, b5, b6, b7)                         \
    TOLVREK_TL_U32(d1), TOLVREK_TL_U16(d2), TOLVREK_TL_U16(d3), (unsigned char)(b0),        \
        (unsigned char)(b1), (unsigned char)(b2), (unsigned char)(b3), (unsigned char)(b4), \
        (unsigned char)(b5), (unsigned char)(b6), (unsigned char)(b7)

#define TOLVREK_TL_DECLARE(id, name, kind, guid) \
    struct {                                     \
        unsigned char name_length[2];            \
        char name_text[sizeof(name)];            \
        unsigned char kind_value[2];             \
        unsigned char guid_bytes[16];            \
    } id;
#define TOLVREK_TL_INIT(id, name, kind, guid) \
    {{TOLVREK_TL_U16(sizeof(name) - 1)}, name, {TOLVREK_TL_U16(kind)}, {TOLVREK_TL_GUID guid}},
#define TOLVREK_TL_COUNT(id, name, kind, guid) +1

#define TOLVREK_TYPELIB(symbol, lib_name, lib_guid, TYPES)                   \
    __attribute__((used, retain, section(".typelib"))) static const struct { \
        unsigned char magic[4];                                              \
        unsigned char version[2];                                            \
        unsigned char name_length[2];                                        \
        char name_text[sizeof(lib_name)];                                    \
        unsigned char guid_bytes[16];                                        \
        unsigned char count[4];                                              \
        TYPES(TOLVREK_TL_DECLARE)                                            \
    } symbol = {{'T', 'L', 'I', 'B'},                                        \
                {TOLVREK_TL_U16(1)},                                         \
                {TOLVREK_TL_U16(sizeof(lib_name) - 1)},                      \
                lib_name,                                                    \
                {TOLVREK_TL_GUID lib_guid},                                  \
                {TOLVREK_TL_U32(0 TYPES(TOLVREK_TL_COUNT))},                 \
                TYPES(TOLVREK_TL_INIT)}

#endif
