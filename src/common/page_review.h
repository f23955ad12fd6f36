#pragma once

#include <QImage>
#include <QSize>
#include <functional>
#include <vector>

namespace vestla {

// The size of a page's small picture in the review window, and in its list of pages.
inline constexpr QSize ReviewThumbnailSize{150, 212};

// A page of the document under review, as the user left it: which page read (its number
// from 0 in the order read) and how far it is turned clockwise, in quarter turns (0 to 3).
struct TReviewedPage final {
    int Id = 0;
    int QuarterTurns = 0;

    bool operator==(const TReviewedPage&) const = default;
};

// What the user chose in the review window.
enum class TReviewAction {
    Send,     // "Senda": the document as it now stands
    ScanMore, // "Skanna fleiri síður": read more pages from the same device and come back
    Cancel,   // "Hætta við", or the window closed: nothing is sent
};

struct TReviewAnswer final {
    TReviewAction Action = TReviewAction::Cancel;
    // The pages in the user's order; pages deleted are not in it.
    std::vector<TReviewedPage> Pages;
};

// The picture of page Id fitting within a size, decoded from the document (on any thread);
// a null image when the page is not in the file yet. Throws EVestlaError when it cannot.
using TPageLoader = std::function<QImage(int Id, QSize Fit)>;

} // namespace vestla
