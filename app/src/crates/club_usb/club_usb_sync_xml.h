#pragma once
// The library and the club USB crates as a DJ-library XML document in the rekordbox collection
// form, which the engine imports into the export's library database, and the fingerprint that
// tells whether the database already holds them.

#include <QString>

#include <functional>
#include <vector>

#include "crates/club_usb/usb_models.h"
#include "library/kavrel_track.h"

namespace kavrel::app {

// Replaces, in this order, & " ' < > by their entities.
QString clubUsbXmlEscape(const QString& text);
// `decimals` fixed decimals; "NaN" for a value that is not a number, "Infinity"/"-Infinity", and
// the exponent form from a magnitude of 1e21 on.
QString clubUsbFixedNumber(double value, int decimals);

// Every library track and every crate; `location` turns an asset path into the file path written
// (the bindings' track path resolution when empty).
QString buildClubUsbSyncXml(const std::vector<KavrelTrack>& tracks, const std::vector<ClubCrateCollection>& crates,
                            const std::function<QString(const QString&)>& location = {});

// "<tracks>:<crates>:<id@path,...>:<crate=id|id;...>".
QString clubUsbCrateFingerprint(const std::vector<KavrelTrack>& tracks, const std::vector<ClubCrateCollection>& crates);

}  // namespace kavrel::app
