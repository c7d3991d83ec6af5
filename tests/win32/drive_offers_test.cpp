/*
 * Checks which drives are offered for sharing and under what name. Volumes go in with the serials
 * already decided on and the roots already shared, and the offers left over are compared.
 */
#include "win32/drive_offers.h"

#include <gtest/gtest.h>

using namespace quillbox::win32;

namespace {

// The fields are root, serial and label. The card has no label, so its offer falls back to a
// general name.
const DriveVolume stick{u"E:\\", u"1A2B-3C4D", u"HOLIDAY"};
const DriveVolume card{u"F:\\", u"0000-0042", u""};

TEST(OfferableDrives, NamesByLabelOrAsAUsbDrive) {
    EXPECT_EQ(offerableDrives({stick, card}, {}, {}),
              (std::vector<DriveOffer>{{u"E:\\", u"1A2B-3C4D", u"HOLIDAY (E:)"},
                                       {u"F:\\", u"0000-0042", u"USB drive (F:)"}}));
}

TEST(OfferableDrives, LeavesOutWhatIsDecidedOrSharedAlready) {
    // Same serial as the stick but another letter, so sharing a folder on G: must also keep E:
    // from being offered.
    const DriveVolume clone{u"G:\\", u"1A2B-3C4D", u"HOLIDAY"};
    const struct {
        const char* name;
        std::vector<DriveVolume> volumes;
        std::vector<std::u16string> known;
        std::vector<std::u16string> roots;
        std::vector<std::u16string> offered; // roots
    } cases[] = {
        {"a known serial", {stick, card}, {u"1A2B-3C4D"}, {}, {u"F:\\"}},
        {"the drive itself shared", {stick, card}, {}, {u"E:\\"}, {u"F:\\"}},
        {"a folder on it shared, other case and slashes", {stick, card}, {}, {u"e:/Photos"}, {u"F:\\"}},
        {"a bare drive letter shared", {stick}, {}, {u"E:"}, {}},
        {"another drive's folder", {stick}, {}, {u"C:\\Users\\me", u"EE:\\x", u"\\\\E:\\x"}, {u"E:\\"}},
        {"a clone is offered once", {stick, clone}, {}, {}, {u"E:\\"}},
        {"a serial shared on another letter", {stick, clone}, {}, {u"G:\\Docs"}, {}},
        {"no serial", {{u"H:\\", u"", u"X"}}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // Only the roots are compared here; the naming is covered by the test above.
        std::vector<std::u16string> offered;
        for (const DriveOffer& offer : offerableDrives(c.volumes, c.known, c.roots)) {
            offered.push_back(offer.root);
        }
        EXPECT_EQ(offered, c.offered) << c.name;
    }
}

} // namespace
