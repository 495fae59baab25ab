#include "scanning/WiaScanPages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "core/MessageTable.h"
#include "scanning/BoundedRead.h"
#include "scanning/FileClaims.h"
#include "scanning/PictureFiles.h"
#include "scanning/TSaveScanningThread.h"
#include "scanning/WiaAccess.h"
#include "scanning/WiaRules.h"

namespace scanning {

namespace wia = platform::wia;
namespace fs = std::filesystem;

// ---- the data callback ----

wia::ComPtr<CWiaDataCallback> CWiaDataCallback::Create(WiaSaveView& view) {
  return wia::ComPtr<CWiaDataCallback>::adopt(new CWiaDataCallback(view));
}

wia::HResult CWiaDataCallback::QueryInterface(const wia::Guid& iid, void** object) {
  if (!object) return wia::E_POINTER;
  if (iid == wia::IID_IUnknown || iid == wia::IID_IWiaDataCallback) {
    *object = static_cast<wia::IWiaDataCallback*>(this);
    AddRef();
    return wia::S_OK;
  }
  *object = nullptr;
  return wia::E_NOINTERFACE;
}

std::uint32_t CWiaDataCallback::AddRef() { return refs_.add(); }

std::uint32_t CWiaDataCallback::Release() {
  const std::uint32_t left = refs_.drop();
  if (left == 0) delete this;
  return left;
}

wia::HResult CWiaDataCallback::BandedDataCallback(std::int32_t message, std::int32_t,
                                                  std::int32_t percentComplete, std::int32_t,
                                                  std::int32_t, std::int32_t, std::int32_t,
                                                  std::uint8_t*) {
  if (message == wia::IT_MSG_DATA) {
    view_.Log("IT_MSG_DATA");
  } else if (message == wia::IT_MSG_STATUS) {
    view_.ProcessMessages();
    if (!PageStarted) {
      view_.SetScanProgress(0, "0%");
      PageStarted = true;
    }
    view_.SetScanProgress(percentComplete, std::to_string(percentComplete) + "% complete");
    view_.ProcessMessages();
  }
  return StopRequested ? wia::S_FALSE : wia::S_OK;
}

// ---- the page loop ----

namespace {

enum class PictureKind { Bmp, Jpeg, Other };

// The bytes of a file the transfer made, read only through the descriptor on which it was found
// to be that very file (never through a link, never waiting on a FIFO or a device), bounded.
std::optional<std::vector<std::uint8_t>> readOwn(const std::string& file) {
  const ReadFile in = OpenOwnForReading(file);
  return in ? ReadFileAtMost(::fileno(in.get()), kMaxPictureFileBytes) : std::nullopt;
}

bool looksLikeJpeg(const std::vector<std::uint8_t>& bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

// What the device delivered: the format its first bytes claim, whether it is a whole picture of
// that format, and the bytes so found (a device may still write into its file afterwards: only
// these take the user's name). nullopt when it is no longer the file the transfer made (or no
// regular file), with open(2)'s reason in `error`.
struct Delivered {
  PictureKind kind = PictureKind::Other;
  bool whole = false;
  std::vector<std::uint8_t> bytes;
};
std::optional<Delivered> examine(const std::string& file, int& error) {
  errno = 0;
  const ReadFile in = OpenOwnForReading(file);
  if (!in) {
    error = errno ? errno : EIO;
    return std::nullopt;
  }
  auto bytes = ReadFileAtMost(::fileno(in.get()), kMaxPictureFileBytes);
  if (!bytes) return Delivered{};  // too large to be a page, or unreadable
  if (LooksLikeBmp(bytes->data(), bytes->size())) {
    const bool whole = IsWholeBmp(bytes->data(), bytes->size());
    return Delivered{PictureKind::Bmp, whole, std::move(*bytes)};
  }
  if (looksLikeJpeg(*bytes)) {
    const bool whole = IsWholeJpeg(bytes->data(), bytes->size());
    return Delivered{PictureKind::Jpeg, whole, std::move(*bytes)};
  }
  return Delivered{};
}

// Why the delivered page's file could not be read as the file the device wrote.
std::string notExaminedText(int error) {
  switch (error) {
    case EEXIST: return "The scanned page's file was replaced by another file.";
    case ENOENT: return "The scanned page's file no longer exists.";
    case ENXIO:
    case EISDIR:
    case ELOOP: return "The scanned page's file is not a regular file.";
    default: return ErrnoText(error);
  }
}

// Creates `file` empty, as this run's own, where nothing has that name: 0, or the errno value that
// says why not.
int createFile(const std::string& file) {
  errno = 0;
  OwnFile f = OpenForWriting(file);
  if (!f) return errno ? errno : EIO;
  return CloseOwnFile(std::move(f)) ? 0 : (errno ? errno : EIO);
}

// A page's files. The device writes only into a file of the transfer's own folder; the page takes
// its place in the user's folder once it is whole.
struct PageFiles {
  std::string base;
  std::string picture;    // the page's file as the Picture edit names it (below the save folder)
  std::string wanted;     // base + the extension the user asked for
  std::string delivered;  // the file the device writes
  bool mayReplace = false;  // the user agreed to replace this page's file
  bool holdsName = false;   // `wanted` is the empty file made to hold the name, not the user's
  std::string deliveredExt;  // the format the device delivered, as an extension
};

// The empty file that held the page's name goes; the user's file stays.
void releaseName(const PageFiles& page) {
  if (page.holdsName) RemoveOwnFile(page.wanted);
}

// The page's name: the first index from `index` on whose BMP and JPEG names are both free, so that
// no page lands on a file that was there before. The name the page will have is made first, empty,
// so that nothing else takes it meanwhile; a folder that cannot be written fails here, with errno's
// reason. Only the group's first page may replace a file, when the user said so; that file stays
// as it is until the whole page replaces it. `files` names what is made as soon as it is made.
struct Reservation {
  int index = 0;
  std::string failed;  // the file that could not be made
  int error = 0;
};
Reservation reservePage(const WiaSaveParams& p, int index, const std::string& ownFolder,
                        const std::string& transferExt, PageFiles& files) {
  for (;; ++index) {
    Reservation r;
    r.index = index;
    files.base = p.folder + p.groupName + WiaPageSuffix(index);
    files.picture = p.groupName + WiaPageSuffix(index) + p.extension;
    files.wanted = files.base + p.extension;
    files.delivered = ownFolder + "/page" + std::to_string(index) + transferExt;
    files.mayReplace = p.replaceFirst && index == 0;
    if (!files.mayReplace && (PathTaken(files.base + ".bmp") || PathTaken(files.base + ".jpg")))
      continue;
    r.failed = files.wanted;
    // A file the user agreed to replace is never opened nor removed, not even one this run made
    // earlier: only the whole page takes its place.
    const int made = files.mayReplace && PathTaken(files.wanted) ? EEXIST : createFile(files.wanted);
    files.holdsName = made == 0;
    r.error = files.mayReplace && made == EEXIST ? 0 : made;
    if (r.error == EEXIST) continue;
    if (r.error == 0) {
      r.failed = files.delivered;
      r.error = createFile(files.delivered);
      if (r.error != 0) releaseName(files);
    }
    return r;
  }
}

// The delivered page written to `file` in the other format, with the scan's resolution (or the
// page's own when the scan's is unknown).
bool writeConverted(const std::string& delivered, const std::string& file, bool toJpeg, int dpi) {
  const auto save = [&](const PixelRows& rows, int ownResolution) {
    const int resolution = dpi > 0 ? dpi : ownResolution;
    return toJpeg ? SaveJpeg(rows, file, kJpegQuality) && WriteJpegResolution(file, resolution)
                  : SaveBmp(rows, file, resolution);
  };
  auto bytes = readOwn(delivered);
  if (!bytes) return false;
  if (LooksLikeBmp(bytes->data(), bytes->size())) {
    const auto bmp = BmpPicture::FromBytes(std::move(*bytes));
    return bmp && save(bmp->rows(), bmp->resolution());
  }
  const auto decoded = DecodeJpegScaled(bytes->data(), bytes->size(), 1);
  if (!decoded) return false;
  const std::size_t stride = static_cast<std::size_t>(decoded->width) * 3;
  const PixelRows rows{decoded->width, decoded->height, 3, [&](int y, std::uint8_t* out) {
                         std::copy_n(decoded->rgb.data() + stride * static_cast<std::size_t>(y), stride, out);
                       }};
  return save(rows, JpegResolutionFromBytes(bytes->data(), bytes->size()).value_or(0));
}

std::string saveError(const std::string& file, const std::string& reason) {
  return WriteFailureText(core::LoadMessage("SFile_Save_Err"), file, reason);
}

// The folder of the transfer's own that the device writes into. It goes at the end, unless a page
// that has no other place stays in it.
struct OwnFolder {
  std::string path;
  bool holdsPage = false;
};

// A page that arrived whole; `settled` once it took its name or was kept.
struct Page {
  PageFiles files;
  bool settled = false;
};

// What the transfer has made so far, kept so that however it ends (an exception passing through
// it too) every page that arrived whole is in the user's folder or in a file the user is told of,
// and no empty file that held a name is left.
struct Transfer {
  WiaSaveView& view;
  const WiaSaveParams& params;
  OwnFolder folder;
  std::optional<PageFiles> arriving;  // the page the device writes, until it is whole or given up
  std::vector<Page> pages;            // the pages that arrived whole, in order
  std::vector<std::string> untold;    // files of kept pages that no message shown names yet
  std::string shown;                  // what the Picture edit shows
};

void showPicture(Transfer& t, const std::string& name) {
  t.view.SetPicture(name);
  t.shown = name;
}

// The page is in `file` now (empty: gone). Its picture is that file's name below the save folder,
// or none where the file is elsewhere; the Picture edit follows while it shows the page.
void settle(Transfer& t, Page& page, const std::string& file) {
  page.settled = true;
  const std::string& folder = t.params.folder;
  const std::string picture = file.starts_with(folder) ? file.substr(folder.size()) : std::string();
  if (t.shown == page.files.picture && picture != page.files.picture) showPicture(t, picture);
  page.files.picture = picture;
}

// The delivered page stays where the device put it, and the transfer's folder with it. The file,
// or empty when it is no longer there.
std::string keepDelivered(OwnFolder& folder, const PageFiles& page) {
  if (!PathTaken(page.delivered)) return {};
  folder.holdsPage = true;
  KeepForUser(page.delivered);
  return page.delivered;
}

// The page's own name is given up (a file the user agreed to replace stays as it is): the
// delivered page moves beside it in its own format, or stays where the device put it. The file it
// is in now, or empty.
std::string keepPage(OwnFolder& folder, const PageFiles& page) {
  releaseName(page);
  const std::string moved = MoveOwnFileToFree(page.delivered, page.base + page.deliveredExt);
  if (moved.empty()) return keepDelivered(folder, page);
  KeepForUser(moved);
  return moved;
}

// `text` and where the page is kept; the kept file counts as untold until the message was shown.
void tellKept(Transfer& t, const std::string& text, const std::string& kept) {
  if (kept.empty()) {
    t.view.Message(text + "\n\nThe scanned page's file no longer exists.");
    return;
  }
  t.untold.push_back(kept);
  t.view.Message(text + "\n\nThe page is kept in this file:\n" + kept);
  t.untold.pop_back();
}

// The page took its name in `written` (the user's from there: nothing of this run writes over it),
// or, where that is empty, its own name is given up and the user told `failure` and where it is.
void settleWritten(Transfer& t, Page& page, const std::string& written, const std::string& failure) {
  if (!written.empty()) {
    RemoveOwnFile(page.files.delivered);
    KeepForUser(written);
    return settle(t, page, written);
  }
  const std::string kept = keepPage(t.folder, page.files);
  settle(t, page, kept);
  tellKept(t, failure, kept);
}

// A page delivered in the format the user asked for takes its name, replacing the empty file that
// held it (or the user's file, where the user agreed) only now that the page is whole; a name taken
// by someone else meanwhile gives it the next free one.
void placePage(Transfer& t, Page& page, const Delivered& whole) {
  const PageFiles& files = page.files;
  const std::string placed = WriteFileAt(files.wanted, files.mayReplace, [&whole](const std::string& to) {
    return WriteOwnFile(to, whole.bytes.data(), whole.bytes.size());
  });
  settleWritten(t, page, placed, placed.empty() ? saveError(files.wanted, ErrnoText(errno)) : std::string());
}

// A page delivered in the other format is written anew in the format the user asked for, by the
// same rule; the delivered file goes once the new one is there.
void convertPage(Transfer& t, Page& page, int dpi) {
  const PageFiles& files = page.files;
  const bool toJpeg = files.wanted.ends_with(".jpg");
  const std::string written = WriteFileAt(files.wanted, files.mayReplace, [&](const std::string& to) {
    return writeConverted(files.delivered, to, toJpeg, dpi);
  });
  settleWritten(t, page, written, core::LoadMessage("SFile_Save_Err") + " : " + files.wanted);
}

std::string sourceText(std::int32_t select) {
  if (select & wia::FEEDER) return "idtGetData() Start !!! Source Select : FEEDER";
  if (select & wia::FLATBED) return "idtGetData() Start !!! Source Select : FLATBED";
  return "idtGetData() Start !!! Source Select: " + std::to_string(select);
}

// The status check after a page: whether the device gives another one.
bool anotherPage(WiaSaveView& view, std::int32_t handlingSelect) {
  const std::int32_t status = WiaGetDocumentHandlingStatus();
  if (status & wia::FEED_READY)
    view.Log("idtGetData() : SrcStatus : FEED_READY : " + std::to_string(status));
  else if (status & wia::FLAT_READY)
    view.Log("idtGetData() : SrcStatus : FLAT_READY : " + std::to_string(status));
  else
    view.Log("idtGetData() : SrcStatus : " + std::to_string(status));
  if (!(status & wia::FEED_READY)) {
    view.Log("idtGetData() : break scan if(!(iStatus & FEED_READY))");
    return false;
  }
  if (handlingSelect & wia::FLATBED) {
    view.Log("idtGetData() : break scan if(DocumentHandlingSelect & FLATBED)");
    return false;
  }
  return true;
}

// The arriving page, as found whole, or nullopt (the user told) when what has its file's name is
// not the file the device wrote, or is no whole picture of the format it claims. A damaged page
// never takes a picture's name: it is told as a page that could not be converted is, and stays
// where the device put it.
std::optional<Delivered> deliveredPage(Transfer& t) {
  const PageFiles& page = *t.arriving;
  NoteWrittenByDevice(page.delivered);
  int error = 0;
  auto delivered = examine(page.delivered, error);
  if (!delivered) {
    t.view.Message(saveError(page.wanted, notExaminedText(error)));
    return std::nullopt;
  }
  if (!delivered->whole) {
    releaseName(page);
    tellKept(t, core::LoadMessage("SFile_Save_Err") + " : " + page.wanted, keepDelivered(t.folder, page));
    return std::nullopt;
  }
  return delivered;
}

// The arriving page joins the whole ones (room for it was made before it arrived: nothing here
// can fail and lose it).
Page& arrived(Transfer& t, PictureKind kind) {
  t.arriving->deliveredExt = kind == PictureKind::Jpeg ? ".jpg" : ".bmp";
  t.pages.push_back(Page{std::move(*t.arriving)});
  t.arriving.reset();
  return t.pages.back();
}

// The arriving page given up: its files go (whatever the device wrote into its own), the user's
// stays.
void dropArriving(Transfer& t) {
  if (!t.arriving) return;
  NoteWrittenByDevice(t.arriving->delivered);
  RemoveOwnFile(t.arriving->delivered);
  releaseName(*t.arriving);
  t.arriving.reset();
}

// Paper faults show at the device; any other failed transfer leaves the user without the page.
bool toldOfFailure(wia::HResult hr) {
  return hr != wia::WIA_ERROR_PAPER_JAM && hr != wia::WIA_ERROR_PAPER_PROBLEM;
}

// The page loop; the pages that arrived whole are in `t.pages`, those asked for in their format
// placed.
void transferPages(Transfer& t, const std::string& transferExt) {
  WiaState& s = Wia();
  WiaSaveView& view = t.view;
  const WiaSaveParams& p = t.params;
  wia::StgMedium medium;
  medium.tymed = wia::TYMED_FILE;
  for (int index = 0, tries = 0; !StopRequested; ++index, ++tries) {
    if (t.pages.size() == t.pages.capacity()) t.pages.reserve(2 * t.pages.size() + 1);
    t.arriving.emplace();
    const Reservation reserved = reservePage(p, index, t.folder.path, transferExt, *t.arriving);
    index = reserved.index;
    showPicture(t, t.arriving->picture);
    if (reserved.error != 0) {
      t.arriving.reset();  // made nothing that is left
      view.Message(saveError(reserved.failed, ErrnoText(reserved.error)));
      if (!t.pages.empty()) showPicture(t, t.pages.back().files.picture);
      break;
    }
    medium.fileName = t.arriving->delivered;
    const std::string wanted = t.arriving->wanted;
    const wia::HResult hr = s.WiaTransfer->idtGetData(&medium, s.WiaCallback.get());
    const auto delivered = hr == wia::S_OK ? deliveredPage(t) : std::nullopt;
    if (!delivered) dropArriving(t);  // the empty files that held the names
    if (delivered) {
      Page& whole = arrived(t, delivered->kind);
      view.SetScanProgress(100, "100% complete");
      view.Log("idtGetData() S_OK !!!");
      PageStarted = false;
      view.ShowPreview(whole.files.delivered, whole.files.deliveredExt == ".jpg");
      if (whole.files.deliveredExt == p.extension) placePage(t, whole, *delivered);
    } else if (hr == wia::S_OK) {
      PageStarted = false;
      StopRequested = true;  // a page that cannot be read ends the scan as a failed transfer does
    } else if (hr == wia::S_FALSE) {
      view.Message(kWiaScanCanceled);
      PageStarted = false;
      view.SetCancelLabel("Canceled scan");
      break;
    } else {
      view.Log("idtGetData() : other error. " + WiaHResultToText(hr));
      if (hr == wia::WIA_ERROR_PAPER_EMPTY) {
        if (tries > 0) {
          showPicture(t, t.pages.empty() ? std::string() : t.pages.back().files.picture);
          PageStarted = false;
          break;
        }
        view.Message(kWiaFeederEmpty);
      } else {
        if (toldOfFailure(hr))
          view.Message(saveError(wanted, "The scanner did not deliver the page (" + WiaHResultToText(hr) + ")."));
        StopRequested = true;  // ends the loop after the status check, as Cancel would
      }
    }
    if (!anotherPage(view, s.WiaHandlingSelect)) break;
  }
}

// After the transfers: each page delivered in the other format becomes the format the user asked
// for.
void saveAsAsked(Transfer& t, const std::string& extension, int dpi) {
  const int count = static_cast<int>(t.pages.size());
  if (count > 0) t.view.SetSaveProgress(0, count);
  for (int i = 0; i < count; ++i) {
    Page& page = t.pages[static_cast<std::size_t>(i)];
    if (page.files.deliveredExt != extension) convertPage(t, page, dpi);
    t.view.SetSaveProgress(i + 1, count);
    t.view.Log("Save JPEG Finish !!!" + std::to_string(i + 1) + " th page");
    t.view.ProcessMessages();
  }
}

// An exception passes the transfer: the page the device was writing goes, with the empty file
// that held its name, and each page that arrived whole and has no place yet moves beside its name
// in its own format (or stays where the device put it). The files of pages kept that no message
// shown names.
std::vector<std::string> keepWhatIsLeft(Transfer& t) {
  dropArriving(t);
  for (Page& page : t.pages) {
    if (page.settled) continue;
    page.settled = true;
    const std::string kept = keepPage(t.folder, page.files);
    if (!kept.empty()) t.untold.push_back(kept);
  }
  return t.untold;
}

// The exception goes on to whoever handles it, naming the files of pages kept that nobody was
// told of: its own text first (none for one that carries no text).
[[noreturn]] void rethrowNaming(const std::vector<std::string>& kept) {
  if (kept.empty()) throw;
  try {
    throw;
  } catch (const std::exception& e) {
    throw std::runtime_error(KeptPagesText(e.what(), kept));
  } catch (...) {
    throw std::runtime_error(KeptPagesText("", kept));
  }
}

}  // namespace

std::string WiaSaveView::TemporaryFolder() {
  std::error_code ec;
  return std::filesystem::temp_directory_path(ec).string();
}

WiaScanOutcome ScanWiaPages(WiaSaveView& view) {
  WiaState& s = Wia();
  WiaScanOutcome out;
  auto callback = CWiaDataCallback::Create(view);
  if (wia::Failed(callback->QueryInterface(wia::IID_IWiaDataCallback,
                                           reinterpret_cast<void**>(s.WiaCallback.put()))) ||
      !s.WiaTransfer) {
    view.Log("Error: pWiaDataCallback->QueryInterface() : IID_IWiaDataCallback.");
    WiaReleaseItems();
    out.backEnabled = true;
    return out;
  }
  callback.reset();

  const WiaSaveParams& p = s.save;
  const auto chosenIn = std::move(s.save.folderHold);  // held for this transfer, and let go after it
  // The device writes in the format in effect on its item; pages of the other one are converted.
  const std::string transferExt = s.WiaJpegInUse ? ".jpg" : ".bmp";
  view.SetLocation(p.folder);
  view.Log(sourceText(s.WiaHandlingSelect));

  const std::string temporary = view.TemporaryFolder();
  Transfer t{view, p, {MakeOwnFolder(temporary, "tarvex-wia-")}, {}, {}, {}, {}};
  if (t.folder.path.empty()) {
    view.Message(WriteFailureText(core::LoadMessage("SFile_Open_Err"), temporary, ErrnoText(errno)));
    out.backEnabled = true;
    return out;
  }

  // Both folders are opened once for the whole transfer: pages are placed, read and released
  // through them, whatever their paths name meanwhile. The user's is the folder the settings
  // window chose the names in (held since), opened now only where it held none.
  const FolderHold own(t.folder.path), users(FolderOfFile(p.folder + p.groupName), chosenIn ? FolderHold::Shared : FolderHold::Anew);

  try {
    transferPages(t, transferExt);
    out.pages = static_cast<int>(t.pages.size());
    view.Log("idtGetData() Finish !!!" + std::to_string(out.pages) + " pages");
    saveAsAsked(t, p.extension, s.WiaXResolution);
  } catch (...) {
    const std::vector<std::string> kept = keepWhatIsLeft(t);
    if (!t.folder.holdsPage) RemoveOwnFolder(t.folder.path);
    rethrowNaming(kept);
  }
  if (!t.folder.holdsPage) RemoveOwnFolder(t.folder.path);
  out.backEnabled = !StopRequested;
  out.lastPicture = t.pages.empty() ? std::string() : t.pages.back().files.picture;
  return out;
}

}  // namespace scanning
