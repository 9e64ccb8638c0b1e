#pragma once
// Readers of ours for document formats that no well-kept library reads:
// RTF, and the text of a Word 97 document from its streams.
#include <optional>
#include <string>
#include <string_view>

namespace files::DocWords {

// The text of an RTF document in UTF-8, paragraphs as lines; none when
// the bytes are not RTF or its groups do not close.
std::optional<std::string> rtf(std::string_view bytes);

// The main text of a Word 97 document from its WordDocument stream and its
// table stream (0Table or 1Table, as the first stream names); none when the
// streams do not hold a readable piece table, and none with tooBig set when
// the text would pass maxOut bytes (pieces may name the same bytes again
// and again).
bool wordTableIsOne(std::string_view wordDocument);
std::optional<std::string> word(std::string_view wordDocument, std::string_view table, std::size_t maxOut,
                                bool& tooBig);

// One Windows-1252 byte as UTF-8.
std::string cp1252(unsigned char b);

}  // namespace files::DocWords
