/*
 * Turns the control tool's command-line words into one JSON request, or into help or an error text
 * in CtlArgs. Every word is checked as UTF-8 first. Then come "help", the leading options (--help,
 * -h, --dir) and the command name. The command is looked up in the table from shapes(), which says
 * which words fill which JSON keys and which flags it takes. value() makes numeric keys into
 * integers, and shaped() nests the result for add-server and add-device. Errors from the word loop
 * travel as BadWords and end up in CtlArgs::error, so a caller checks help, then error, then uses
 * request.
 */
#include "sim/SimCtlArgs.h"

#include <charconv>
#include <map>
#include <stdexcept>

namespace sim {
namespace {

using nlohmann::json;

// Only this type is caught in parseCtlArgs, where its message becomes the error text; any other
// exception leaves the parser.
struct BadWords : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One command's positional words (by name) and the options it takes (option -> JSON key).
struct Shape {
  // Filled in order by each word that is not one of this command's options; every name listed here
  // is required.
  std::vector<std::string> positional;
  // Each flag takes exactly the next word as its value, whatever it looks like, and a repeated
  // flag overwrites the earlier value.
  std::map<std::string, std::string> options;
};

// Words that are numbers in the request.
bool isNumberKey(const std::string& key) {
  // The test is by JSON key, not by command, so "port" is an integer for every command that has
  // one, while udp-datagram's --from goes to "source" and stays text, and control codes in "code"
  // stay strings.
  return key == "port" || key == "lockType" || key == "seconds" || key == "status" ||
         key == "storageMode" || key == "from";
}

// A function-local static, built once on first use and shared by every later call; an entry with
// empty shape, such as "state", accepts no words after the command.
const std::map<std::string, Shape>& shapes() {
  static const std::map<std::string, Shape> table = {
      {"state", {}},
      {"log", {{}, {{"--from", "from"}}}},
      {"add-server", {{"ip", "mac", "name"}, {{"--status", "status"}, {"--storage-mode", "storageMode"}}}},
      {"remove-server", {{"ip"}, {}}},
      {"add-device",
       {{"server", "port", "vid", "pid", "type"},
        {{"--manufacturer", "manufacturer"}, {"--product", "product"}, {"--serial", "serial"}}}},
      {"remove-device", {{"server", "port"}, {}}},
      {"take", {{"host", "server", "port", "lockType", "seconds"}, {}}},
      {"release", {{"server", "port"}, {}}},
      {"ask", {{"host", "server", "port"}, {}}},
      {"fail-next", {{"code"}, {{"--host", "host"}}}},
      {"oversize-next", {{"code"}, {{"--host", "host"}}}},
      {"truncate-next", {{"code"}, {{"--host", "host"}}}},
      {"set-ip", {{"host", "ip"}, {}}},
      {"print", {{"host", "queue", "document"}, {}}},
      {"queues", {{}, {{"--host", "host"}}}},
      {"ports", {{}, {{"--host", "host"}}}},
      {"remove-queue", {{"host", "queue"}, {}}},
      {"queue-access", {{"host", "queue", "access"}, {}}},
      {"busy", {{"server", "port", "state"}, {}}},
      {"firewall", {{"host"}, {}}},
      {"firewall-fail", {{"host", "step"}, {{"--code", "code"}}}},
      {"udp-drop", {{"host", "state"}, {}}},
      {"udp-fail-send", {{"host", "state"}, {}}},
      {"udp-port", {{"host", "port", "state"}, {}}},
      {"udp-datagram", {{"host", "data"}, {{"--from", "source"}, {"--port", "port"}}}},
  };
  return table;
}

// Non-numeric keys keep the word as a JSON string. Numeric ones must be a whole base-10 integer:
// "8080" gives 8080, "12a" stops early and fails the end check, "0x10" stops after the "0", and a
// value beyond long long reports an error code; all of these throw.
json value(const std::string& key, const std::string& word) {
  if (!isNumberKey(key)) return word;
  long long n = 0;
  const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), n);
  if (word.empty() || ec != std::errc() || end != word.data() + word.size())
    throw BadWords(key + " must be a number, not \"" + word + "\"");
  return n;
}

// add-server and add-device send their object in the scenario's form.
json shaped(const std::string& cmd, json flat) {
  // add-server sends {"cmd":"add-server","server":{ip, mac, name, and any status or storageMode
  // given}}.
  if (cmd == "add-server") {
    json server = flat;
    server.erase("cmd");
    return {{"cmd", cmd}, {"server", server}};
  }
  // add-device splits the flat object: {"cmd","server":SERVER,"device":{port, vid, pid, type and
  // the text options}}; "server" is always present because it is a required positional.
  if (cmd == "add-device") {
    json device = flat;
    device.erase("cmd");
    device.erase("server");
    return {{"cmd", cmd}, {"server", flat["server"]}, {"device", device}};
  }
  return flat;
}

}  // namespace

// Returns a static literal, printed to stdout for help and to stderr after an argument error.
const char* ctlUsage() {
  return "usage: tarvex-simctl [--dir DIR] COMMAND ...   (help, --help: this text)\n"
         "Reads and changes the running simulated host (in DIR, else $TARVEX_SIM_DIR).\n"
         "  state                                   the world as JSON\n"
         "  log [--from SEQ]                        the request log, one JSON object a line\n"
         "  add-server IP MAC NAME [--status N] [--storage-mode N]\n"
         "  remove-server IP\n"
         "  add-device SERVER PORT VID PID TYPE [--manufacturer T] [--product T] [--serial T]\n"
         "  remove-device SERVER PORT\n"
         "  take HOST SERVER PORT LOCKTYPE SECONDS  HOST links and locks the device\n"
         "  release SERVER PORT                     frees the device, whoever holds it\n"
         "  ask HOST SERVER PORT                    HOST asks the holder for the device\n"
         "  fail-next CODE [--host H]               the next request of CODE fails\n"
         "  oversize-next CODE [--host H]           its next reply claims more bytes than fit\n"
         "  truncate-next CODE [--host H]           its next list promises one item more\n"
         "  set-ip HOST IP                          HOST's address changes\n"
         "  print HOST QUEUE DOCUMENT               a user of HOST prints DOCUMENT on QUEUE\n"
         "  queues [--host H]                       the print queues and their jobs, as JSON\n"
         "  ports [--host H]                        the printer ports with their monitors, as JSON\n"
         "  remove-queue HOST QUEUE                 the queue vanishes\n"
         "  queue-access HOST QUEUE LEVEL           the most an open may ask: full, administer,\n"
         "                                          use or none (refused with error 5)\n"
         "  busy SERVER PORT on|off                 a storage device in use: its eject is vetoed\n"
         "  firewall HOST                           HOST's firewall profile: open ports, programs\n"
         "  firewall-fail HOST STEP [--code HR]     the next firewall STEP of HOST fails (0x80004005)\n"
         "  udp-drop HOST on|off                    HOST's firewall drops arriving datagrams\n"
         "  udp-fail-send HOST on|off               every datagram HOST sends fails\n"
         "  udp-port HOST PORT taken|free           another program of HOST holds the UDP port\n"
         "  udp-datagram HOST DATA [--from IP] [--port N]  a datagram from outside reaches HOST\n"
         "                                          (port 9303; DATA as text, or hex:...)\n"
         "CODE is a control code such as 0x222000. Exit status 0 on success, 1 on failure.\n";
}

namespace {

// The request travels as JSON, whose texts are UTF-8.
bool utf8(const std::string& word) {
  // Building a json from a string does not check it, but dump() throws on invalid UTF-8, so a
  // throw means the word would not survive as a JSON text.
  try {
    (void)json(word).dump();
    return true;
  } catch (const json::exception&) {
    return false;
  }
}

}  // namespace

CtlArgs parseCtlArgs(const std::vector<std::string>& words) {
  CtlArgs out;
  // Every word is checked, even those after the command, before help is considered; the reported
  // position counts from 1.
  for (std::size_t w = 0; w < words.size(); ++w) {
    if (!utf8(words[w])) {
      out.error = "word " + std::to_string(w + 1) + " is not UTF-8 text";
      return out;
    }
  }
  // "help" is special only as the first word; later it is just an ordinary word, such as a
  // positional value.
  if (!words.empty() && words.front() == "help") {
    out.help = true;
    return out;
  }
  std::size_t i = 0;
  // Options are read only before the command; a repeated --dir keeps the last value, and --dir as
  // the last word falls through to "unknown option".
  for (; i < words.size() && words[i].starts_with("-"); ++i) {
    if (words[i] == "--help" || words[i] == "-h") {
      out.help = true;
      return out;
    }
    if (words[i] == "--dir" && i + 1 < words.size()) {
      out.dir = words[++i];
    } else {
      out.error = "unknown option " + words[i];
      return out;
    }
  }
  if (i == words.size()) {
    out.error = "no command given";
    return out;
  }
  const std::string cmd = words[i++];
  const auto shape = shapes().find(cmd);
  if (shape == shapes().end()) {
    out.error = "unknown command " + cmd;
    return out;
  }
  try {
    json flat = {{"cmd", cmd}};
    std::size_t next = 0;
    // After the command, options and positionals may mix in any order. Only "--help" is special
    // here (not "-h"), and a word starting with "-" that is not a known flag counts as a
    // positional.
    for (; i < words.size(); ++i) {
      const std::string& w = words[i];
      if (w == "--help") {
        out.help = true;
        return out;
      }
      if (const auto opt = shape->second.options.find(w); opt != shape->second.options.end()) {
        if (i + 1 == words.size()) throw BadWords(w + " needs a value");
        flat[opt->second] = value(opt->second, words[++i]);
      } else if (next < shape->second.positional.size()) {
        const std::string& key = shape->second.positional[next++];
        flat[key] = value(key, w);
      } else {
        throw BadWords("too many arguments for " + cmd + " (at \"" + w + "\")");
      }
    }
    // Names the first missing positional, e.g. "take A B" reports "take needs port".
    if (next < shape->second.positional.size())
      throw BadWords(cmd + " needs " + shape->second.positional[next]);
    // request is set only when every word fit, so after an error it stays as CtlArgs left it.
    out.request = shaped(cmd, std::move(flat));
  } catch (const BadWords& e) {
    out.error = e.what();
  }
  return out;
}

}  // namespace sim
