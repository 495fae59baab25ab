// The queue state and port rule over the simulated office's spooler.
#include <gtest/gtest.h>

#include "PrintingWorld.h"
#include "printing/PrinterQueueState.h"
#include "support/ForwardingSpooler.h"

namespace {

using namespace printtest;

using printing::PortVerdict;

// One port text and the verdict the rule must give it; PrintTo makes gtest name a failing case by
// its quoted port text rather than by the struct's raw bytes.
struct PortCase {
  const char* port;
  PortVerdict verdict;
  friend void PrintTo(const PortCase& c, std::ostream* os) { *os << '"' << c.port << '"'; }
};

// Short aliases keep the table to one line per case; the third verdict, Unknown, appears only when
// the port listing cannot be had.
constexpr PortVerdict kIn = PortVerdict::Accepted;
constexpr PortVerdict kOut = PortVerdict::Refused;

// Inheriting PrintingWorld runs each case against OFFICE's spooler, whose port listing
// IsAutoConnectPort consults.
class PortRule : public PrintingWorld, public ::testing::WithParamInterface<PortCase> {};

TEST_P(PortRule, AcceptsOnlyPortsTheWatcherMayDrive) {
  EXPECT_EQ(printing::IsAutoConnectPort(GetParam().port), GetParam().verdict);
}

// As the table reads, listed USB ports and COM1: are accepted and other listed ports are refused;
// a text equal to no listed name (up to case) is accepted. "COMPANY-PRN" is refused although it
// begins with COM.
INSTANTIATE_TEST_SUITE_P(
    Ports, PortRule,
    ::testing::Values(PortCase{"USB001", kIn}, PortCase{"usb002", kIn},  // names ignore case
                      PortCase{"COM1:", kIn},                 // a serial local port
                      PortCase{"LPT1:", kOut}, PortCase{"FILE:", kOut},
                      PortCase{"IP_10.0.0.50", kOut},         // standard TCP/IP
                      PortCase{"COMPANY-PRN", kOut},          // TCP/IP, though its name holds COM
                      PortCase{"\\\\srv\\laser", kOut},     // LAN Manager
                      PortCase{"http://srv:631/ipp", kOut},   // Internet
                      PortCase{"COM7:", kIn},                 // not in the listing
                      PortCase{"NE01:", kIn},
                      // A pool's text names no port, whatever its members are.
                      PortCase{"USB001,USB002", kIn}, PortCase{"USB002,IP_10.0.0.50", kIn},
                      PortCase{"IP_10.0.0.50,USB001", kIn}, PortCase{"LPT1:,COM1:", kIn},
                      PortCase{"USB001,\\\\srv\\laser", kIn}, PortCase{",", kIn},
                      // Only a whole name matches: no trimming, no prefix.
                      PortCase{" LPT1:", kIn}, PortCase{"LPT1", kIn}));

// A spooler whose port listing fails the way the caller says.
class FailingPorts final : public test::ForwardingSpooler {
 public:
  // `first` is the answer to the size probe; `secondFails` decides whether the fetch that follows
  // it fails.
  FailingPorts(platform::PrintSpooler& inner, platform::SpoolerAnswer first, bool secondFails)
      : ForwardingSpooler(inner), first_(first), secondFails_(secondFails) {}
  // A call with n == 0 is the size probe; as the cases use it, the answer's third field carries
  // the size reported.
  platform::SpoolerAnswer EnumPorts(std::uint32_t n, std::vector<platform::PortInfo>& p) override {
    if (n == 0) return first_;
    // Models a listing whose size was reported but whose fetch then fails.
    if (secondFails_) return {false, platform::kErrorNoSpooler, 0};
    return ForwardingSpooler::EnumPorts(n, p);
  }

 private:
  platform::SpoolerAnswer first_;
  bool secondFails_;
};

// Each failure mode gives Unknown for every text, including a pool text that a working listing
// would accept, so a failed listing never falls back to a verdict.
TEST_F(PrintingWorld, APortListingThatCannotBeHadDecidesNothing) {
  const struct {
    const char* what;
    platform::SpoolerAnswer first;
    bool secondFails;
  } cases[] = {
      {"no spooler", {false, platform::kErrorNoSpooler, 0}, false},
      {"refused", {false, platform::kErrorAccessDenied, 0}, false},
      {"a size beyond belief", {false, platform::kErrorInsufficientBuffer, 1u << 30}, false},
      {"the listing fails after its size", {false, platform::kErrorInsufficientBuffer, 64}, true},
  };
  for (const auto& c : cases) {
    // Wraps OFFICE's spooler, so once past the failures the calls reach the real listing.
    FailingPorts failing(*spooler, c.first, c.secondFails);
    platform::setPrintSpooler(&failing);
    for (const char* port : {"USB001", "IP_10.0.0.50", "USB001,USB002"})
      EXPECT_EQ(printing::IsAutoConnectPort(port), PortVerdict::Unknown) << c.what << " " << port;
    // Restored before `failing` goes out of scope, so the global never points at a destroyed
    // spooler.
    platform::setPrintSpooler(spooler.get());
  }
  // A computer without ports lists none: none of its ports is refused.
  auto lab = sim::makeInProcessPrintSpooler(world, "LAB");
  // LAB has no ports, so its listing succeeds and is empty; a TCP/IP name is then accepted, unlike
  // a failed listing.
  platform::setPrintSpooler(lab.get());
  EXPECT_EQ(printing::IsAutoConnectPort("IP_10.0.0.50"), PortVerdict::Accepted);
  platform::setPrintSpooler(spooler.get());
}

TEST_F(PrintingWorld, SetPrinterStateWritesWhatDiffersAndReturnsThePort) {
  // An invalid handle names no port and gives "0".
  EXPECT_EQ(printing::SetPrinterState(platform::kInvalidHandle, true, true), "0");
  const auto opened = spooler->OpenPrinter(kPrinterQueue, platform::kPrinterAllAccess);
  ASSERT_NE(opened.handle, platform::kInvalidHandle);
  // Registered before the first write so that SetPrinterState's own write can be observed.
  const platform::Handle change =
      spooler->FindFirstPrinterChangeNotification(opened.handle, platform::kPrinterChangeSetPrinter);

  EXPECT_EQ(printing::SetPrinterState(opened.handle, true, true), "USB001");
  EXPECT_TRUE(offline(kPrinterQueue));
  EXPECT_TRUE(paused(kPrinterQueue));
  // A timeout of 0 polls the notification without waiting.
  EXPECT_EQ(spooler->WaitForPrinterChange(change, 0), platform::ChangeWait::Fired) << "its own writes";

  // Re-arms the notification, so a write by the next call would fire it again.
  ASSERT_TRUE(spooler->FindNextPrinterChangeNotification(change));
  EXPECT_EQ(printing::SetPrinterState(opened.handle, true, true), "USB001");
  EXPECT_EQ(spooler->WaitForPrinterChange(change, 0), platform::ChangeWait::TimedOut)
      << "nothing differed, nothing written";

  // Only the pause differs this time; offline stays set.
  EXPECT_EQ(printing::SetPrinterState(opened.handle, true, false), "USB001");
  EXPECT_TRUE(offline(kPrinterQueue));
  EXPECT_FALSE(paused(kPrinterQueue));
  spooler->FindClosePrinterChangeNotification(change);
  spooler->ClosePrinter(opened.handle);
  // The closed handle is refused like an invalid one.
  EXPECT_EQ(printing::SetPrinterState(opened.handle, false, false), "0") << "a closed handle";
}

// With use rights only, the state is not written, yet the port is still returned.
TEST_F(PrintingWorld, SetPrinterStateWithUseRightsChangesNothingButNamesThePort) {
  const auto opened = spooler->OpenPrinter(kPrinterQueue, platform::kPrinterAccessUse);
  EXPECT_EQ(printing::SetPrinterState(opened.handle, true, true), "USB001");
  EXPECT_FALSE(offline(kPrinterQueue));
  EXPECT_FALSE(paused(kPrinterQueue));
  spooler->ClosePrinter(opened.handle);
}

}  // namespace
