// tarvex-simctl: reads and changes the running simulated host.
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/SimEnvironment.h"
#include "platform/SimWire.h"
#include "sim/SimCtlArgs.h"

namespace {

namespace wire = platform::simwire;

// Ten seconds, passed as milliseconds to receiveFrame for every reply, including each log page.
constexpr int kReplyTimeoutMs = 10000;

// Returns the exit status so callers can write "return failWith(...)".
int failWith(const std::string& message) {
  std::cerr << "tarvex-simctl: " << message << "\n";
  return 1;
}

// One request, one reply: nullopt if the send fails, nothing arrives in time, or the frame that
// comes back is not an admin reply.
std::optional<wire::AdminReply> ask(const wire::Socket& s, const nlohmann::json& request) {
  if (!wire::sendFrame(s.fd(), wire::AdminRequest{request.dump()})) return std::nullopt;
  auto reply = wire::receiveFrame(s.fd(), kReplyTimeoutMs);
  if (!reply || !std::holds_alternative<wire::AdminReply>(*reply)) return std::nullopt;
  return std::get<wire::AdminReply>(std::move(*reply));
}

// The log comes in pages; each entry is printed as one line.
int printLog(const wire::Socket& s, nlohmann::json request) {
  // Pages are fetched until one has no entries; the "next" of each page becomes the "from" of the
  // following request, and every other field of the request is kept.
  for (;;) {
    const auto reply = ask(s, request);
    if (!reply) return failWith("the simulated host did not answer");
    if (!reply->ok) return failWith(reply->text);
    // Parsing without exceptions gives a discarded value on bad text, which the next line turns
    // into an error; ordered_json keeps each entry's key order when it is printed.
    const auto page = nlohmann::ordered_json::parse(reply->text, nullptr, false);
    if (page.is_discarded() || !page.contains("entries")) return failWith("a log page that is not JSON");
    if (page["entries"].empty()) return 0;
    for (const auto& entry : page["entries"]) std::cout << entry.dump() << "\n";
    request["from"] = page["next"];
  }
}

int run(int argc, char** argv) {
  // argv[0], the program name, is not one of the words.
  const sim::CtlArgs args = sim::parseCtlArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (args.help) {
    std::cout << sim::ctlUsage();
    return 0;
  }
  if (!args.error.empty()) {
    std::cerr << "tarvex-simctl: " << args.error << "\n" << sim::ctlUsage();
    return 1;
  }
  // Overwrites any existing TARVEX_SIM_DIR, so --dir wins over the environment; it is set before
  // the socket path is computed.
  if (!args.dir.empty()) ::setenv("TARVEX_SIM_DIR", args.dir.c_str(), 1);

  const std::string path = platform::sim::socketPath();
  const wire::Socket s = wire::connectUnix(path);
  if (!s.valid()) return failWith("no simulated host is running at " + path);

  // Help and errors have returned already, so the request here always came from a successful parse
  // and has "cmd".
  const std::string cmd = args.request["cmd"];
  if (cmd == "log") return printLog(s, args.request);
  const auto reply = ask(s, args.request);
  if (!reply) return failWith("the simulated host did not answer");
  if (!reply->ok) return failWith(reply->text);
  // These four replies are JSON and are re-printed indented by 2; any other reply text is printed
  // as it came, and an empty reply prints nothing.
  if (cmd == "state" || cmd == "queues" || cmd == "ports" || cmd == "firewall") {
    std::cout << nlohmann::ordered_json::parse(reply->text, nullptr, false).dump(2) << "\n";
  } else if (!reply->text.empty()) {
    std::cout << reply->text << "\n";
  }
  return 0;
}

}  // namespace

// Whatever goes wrong ends with a message and status 1, never with an uncaught exception.
int main(int argc, char** argv) {
  // run() can throw, for example from the JSON library or socket setup; this turns any
  // std::exception into the same message and status 1.
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    return failWith(e.what());
  }
}
