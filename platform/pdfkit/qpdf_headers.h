// qpdf's object model, for every source that uses it; include this instead of
// <qpdf/QPDF.hh> and <qpdf/QPDFObjectHandle.hh>.
//
// qpdf before 11.4 defines JSON::JSON_array, which holds a std::vector<JSON>, inside
// class JSON itself. From C++20 on, std::vector's destructor is constexpr, and clang
// instantiates constexpr functions where they are first named: here inside JSON, where
// JSON is still incomplete, so clang rejects <qpdf/JSON.hh> in C++20 mode (gcc instantiates
// later and accepts it). The object-model headers name JSON only in declarations of the
// getJSON() family, which this program never calls, so with those qpdf versions under
// clang a declaration of the class stands in for that header.
#pragma once

#include <qpdf/DLL.h>

#if defined(__clang__) && __cplusplus >= 202002L && !defined(JSON_HH) && \
    (QPDF_MAJOR_VERSION < 11 || (QPDF_MAJOR_VERSION == 11 && QPDF_MINOR_VERSION < 4))
#define JSON_HH
#include <qpdf/Types.h>
#include <qpdf/PointerHolder.hh>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>
class JSON;
#endif

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
