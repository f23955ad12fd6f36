#pragma once

#include "received_store.h"

#include <string>
#include <string_view>
#include <vector>

namespace vestla::demo {

// Text for an HTML element or a quoted attribute.
std::string HtmlEscape(std::string_view Text);

// The page that lists the received PDFs, newest first, each a link that opens it.
std::string ReceivedPage(const std::vector<TReceivedFile>& Files);

} // namespace vestla::demo
