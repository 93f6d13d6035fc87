// The stand-in Zentrova converter: message reading, sanitising and the conversion entry.
#pragma once

#include "component/convert_params.h"
#include "component/eml_converter.h"
#include "component/html_sanitizer.h"
#include "component/mail_message.h"
#include "component/mail_render.h"
