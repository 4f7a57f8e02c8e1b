// Which clipboard data types are plain text.
#pragma once

#include <string>

// True for the X11 text targets UTF8_STRING, STRING, TEXT and COMPOUND_TEXT,
// and for the MIME type text/plain with or without parameters
// (text/plain;charset=utf-8).
bool is_text_target(const std::string& name);

// True when any line of `listing` (one target per line, as xclip -t TARGETS
// and wl-paste --list-types print them) is a text target.
bool listing_has_text(const std::string& listing);
