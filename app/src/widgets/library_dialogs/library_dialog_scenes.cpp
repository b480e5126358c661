/*
 * Sets up each library dialog in the state a scene should show, over the fixture library. Every
 * builder passes a closure to buildFixtureLibraryScene; the closure first brings the controller,
 * or the files on disk, into the needed state and then returns the widget to show. The export
 * scene returns the workspace and hangs its dialog on the root as an overlay, and the recovery
 * scene writes its takes before it asks for the recoverable ones.
 */
#include "widgets/library_dialogs/library_dialog_scenes.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include "controller/kavrel_controller.h"
#include "crates/diagnostics/diagnostics_snapshot_service.h"
#include "design/k_pressable.h"
#include "state/streaming_controller.h"
#include "widgets/library/library_scene.h"
#include "widgets/library_dialogs/club_usb_sync_sheet.h"
#include "widgets/library_dialogs/recording_recovery_dialog.h"
#include "widgets/library_dialogs/streaming_hub_dialog.h"
#include "widgets/library_dialogs/studio_export_dialog.h"
#include "widgets/workspace/kavrel_workspace.h"

namespace kavrel::widgets::library_dialogs {

namespace {

// A 16-bit stereo 48 kHz WAV of `seconds` of silence whose header still says 0 bytes of data, as
// a take cut off before its header was completed leaves it, and its recovery marker beside it.
void writeInterruptedTake(const QString& folder, const QString& name, double seconds) {
  // RIFF, a 28-byte JUNK chunk (room for a 64-bit size header), fmt and data: 80 bytes.
  QByteArray header(80, '\0');
  // WAV fields are little-endian whatever the host is; `at` is a byte offset into the header.
  auto put32 = [&](int at, quint32 v) { qToLittleEndian(v, header.data() + at); };
  auto put16 = [&](int at, quint16 v) { qToLittleEndian(v, header.data() + at); };
  header.replace(0, 4, "RIFF");
  // The RIFF size leaves out its own 8 bytes of id and size: 80 - 8 = 72, so it counts the header
  // alone and none of the audio.
  put32(4, 72);
  // Each replace puts in as many bytes as it takes out, so the header stays 80 long and the
  // offsets hold.
  header.replace(8, 8, "WAVEJUNK");
  // The 28 bytes of the chunk run from 20 to 48, where "fmt " begins.
  put32(16, 28);
  header.replace(48, 4, "fmt ");
  put32(52, 16);
  put16(56, 1);
  put16(58, 2);
  put32(60, 48000);
  // Bytes per second: 48000 frames of 4 bytes, two channels of 2 bytes each.
  put32(64, 48000 * 4);
  put16(68, 4);
  put16(70, 16);
  header.replace(72, 4, "data");
  // The data size stays 0 although audio follows, which is what makes the take look interrupted.
  put32(76, 0);
  QFile audio(folder + u'/' + name + QStringLiteral(".wav"));
  if (!audio.open(QIODevice::WriteOnly)) return;
  audio.write(header);
  // Frames are cut to a whole number before the multiplication, so no frame is split: 3.5 seconds
  // give 168000 frames and 672000 bytes.
  audio.write(QByteArray(qsizetype(seconds * 48000) * 4, '\0'));
  audio.close();
  QFile marker(folder + u'/' + name + QStringLiteral(".recovering"));
  if (!marker.open(QIODevice::WriteOnly)) return;
  marker.write(QStringLiteral("{\"version\":1,\"audioFile\":\"%1.wav\",\"format\":\"wav\",\"sampleFormat\":\"pcm16\","
                              "\"mp3BitrateKbps\":0,\"startedUnixS\":%2}")
                   .arg(name)
                   .arg(QDateTime::currentSecsSinceEpoch())
                   .toUtf8());
}

}  // namespace

QWidget* buildExportScene(const design::KavrelPalette& palette, double scale, const QString& target) {
  return library::buildFixtureLibraryScene(palette, scale, QStringLiteral("export"),
                                           [target](app::KavrelController& c, library::LibrarySceneRoot* root) -> QWidget* {
    // The AI studio as its Export chip leaves it, and the dialog over it as the chip opens it.
    c.setLayoutMode(app::KavrelLayoutMode::aiStudio);
    auto* booth = new KavrelWorkspace(c, root);
    auto* dialog = new StudioExportDialog(c, studioExportPortOf(c), root);
    // A target without a plate of that name leaves the dialog on the choice it opened with.
    if (auto* plate = dialog->findChild<design::KPressable*>(QStringLiteral("export_target_") + target)) plate->activate();
    dialog->show();
    root->overlay = dialog;
    return booth;
  });
}

QWidget* buildClubUsbScene(const design::KavrelPalette& palette, double scale) {
  return library::buildFixtureLibraryScene(palette, scale, QStringLiteral("clubUsb"), [](app::KavrelController& c, QWidget* root) {
    c.openClubUsbManager();
    return new ClubUsbSyncSheet(c, root);
  });
}

QWidget* buildRecoveryScene(const design::KavrelPalette& palette, double scale) {
  return library::buildFixtureLibraryScene(palette, scale, QStringLiteral("recovery"), [](app::KavrelController& c, QWidget* root) {
    const QString folder = app::DiagnosticsSnapshotService::recordingsFolder();
    QDir().mkpath(folder);
    // Both takes must be on disk before the check below looks for them.
    writeInterruptedTake(folder, QStringLiteral("Friday Warm-up Take"), 3.5);
    writeInterruptedTake(folder, QStringLiteral("Peak Hour Session"), 12.25);
    (void)app::DiagnosticsSnapshotService::of(c).checkRecoverableRecordings();
    return makeRecordingRecoveryLayer(c, root);
  });
}

QWidget* buildStreamingScene(const design::KavrelPalette& palette, double scale) {
  return library::buildFixtureLibraryScene(palette, scale, QStringLiteral("streaming"), [](app::KavrelController& c, QWidget* root) {
    // The hub is opened in the controller first, so the dialog is constructed over that state.
    c.streaming().openHub();
    return new StreamingHubDialog(c.streaming(), root);
  });
}

}  // namespace kavrel::widgets::library_dialogs
