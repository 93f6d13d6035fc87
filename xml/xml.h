// The XML package: node tree, forgiving parser and line writer, the interfaces over
// the tree and the settings store.
#pragma once

#include "xml/node_wrappers.h"
#include "xml/xml_ini.h"
#include "xml/xml_node.h"
#include "xml/xml_parser.h"
#include "xml/xml_text.h"
