// phone-sim: plays a phone app against the recorder's phone link.
//   phone-sim [--host H] --port P [--timeout S] STEP...
// Steps: conn, ping, gchl, gsfr, scfm, svsp, sron, srof, gcfg ID, scfg ID V, svss CAM,
// schn CAM, raw HEX, frames N FILE. One line per message received: ACKS, NACK, PING, SCOK,
// SCHL <mask>, SCFG <id> <size> <value>, EVNT <msg> <p1> <p2>, SDAT <cam> <voltage> <size>;
// CLOSED when the recorder ends the connection, TIMEOUT when an awaited reply does not come
// within S seconds (10 by default). "frames" writes the parameter-set payload and then N
// frame payloads into FILE and prints FRAMES <n> <bytes> alone. Exit status 0 unless the
// connection cannot be made.

#include "phone_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {
using Msg = PhoneClient::Message;

constexpr int kCollectMs = 1000;

struct Options {
    std::string host = "127.0.0.1";
    int port = -1;
    int timeout_ms = 10000;
    std::vector<std::string> steps;
};

int usage() {
    fprintf(stderr, "usage: phone-sim [--host H] --port P [--timeout S] STEP...\n");
    return 2;
}

bool parse_options(int argc, char** argv, Options* o) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if ((a == "--host" || a == "--port" || a == "--timeout") && i + 1 < argc) {
            std::string v = argv[++i];
            if (a == "--host") o->host = v;
            else if (a == "--port") o->port = atoi(v.c_str());
            else o->timeout_ms = static_cast<int>(atof(v.c_str()) * 1000);
        } else {
            o->steps.push_back(a);
        }
    }
    return o->port > 0 && o->port < 65536 && o->timeout_ms > 0;
}

bool parse_hex(const std::string& hex, std::vector<uint8_t>* out) {
    std::string digits;
    for (char c : hex)
        if (c != ' ' && c != ':') digits += c;
    if (digits.size() % 2) return false;
    for (size_t i = 0; i < digits.size(); i += 2) {
        char* end = nullptr;
        std::string pair = digits.substr(i, 2);
        long v = strtol(pair.c_str(), &end, 16);
        if (*end) return false;
        out->push_back(static_cast<uint8_t>(v));
    }
    return true;
}

class Session {
public:
    Session(PhoneClient& c, int timeout_ms) : m_C(c), m_Timeout(timeout_ms) {}
    bool closed() const { return m_Closed; }

    void show(const Msg& m) {
        if (m.kind == Msg::SDAT && m_KeepNextSdat) {
            m_ParamSets = m.payload;
            m_KeepNextSdat = false;
        }
        printf("%s\n", PhoneClient::Describe(m).c_str());
        fflush(stdout);
        if (m.kind == Msg::CLOSED || m.kind == Msg::UNKNOWN) m_Closed = true;
    }

    // Prints what comes until one of the kinds arrives (printed too) or the time runs out.
    void await(std::initializer_list<Msg::Kind> kinds) {
        std::vector<Msg> seen;
        Msg m = m_C.ReadUntil(kinds, m_Timeout, &seen);
        for (const Msg& s : seen) show(s);
        show(m);
    }

    // Prints whatever comes within ms.
    void collect(int ms) {
        for (;;) {
            Msg m = m_C.Read(ms);
            if (m.kind == Msg::TIMEOUT) return;
            show(m);
            if (m_Closed) return;
        }
    }

    void expect_parameter_sets() { m_KeepNextSdat = true; }

    void frames(int n, const char* path) {
        FILE* f = fopen(path, "wb");
        if (!f) {
            fprintf(stderr, "phone-sim: cannot write %s\n", path);
            return;
        }
        size_t bytes = 0;
        int got = 0;
        auto write_payload = [&](const std::vector<uint8_t>& p) {
            bytes += fwrite(p.data(), 1, p.size(), f);
        };
        bool have_sets = !m_KeepNextSdat;
        if (have_sets) write_payload(m_ParamSets);
        while (got < n) {
            Msg m = m_C.Read(m_Timeout);
            if (m.kind != Msg::SDAT) {
                show(m);
                if (m.kind == Msg::TIMEOUT || m_Closed) break;
                continue;
            }
            if (!have_sets) {
                m_ParamSets = m.payload;
                m_KeepNextSdat = false;
                have_sets = true;
            } else {
                ++got;
            }
            write_payload(m.payload);
        }
        fclose(f);
        printf("FRAMES %d %zu\n", got, bytes);
        fflush(stdout);
    }

private:
    PhoneClient& m_C;
    int m_Timeout;
    bool m_Closed = false;
    bool m_KeepNextSdat = false;
    std::vector<uint8_t> m_ParamSets;
};

// One step; false for a step that is not understood.
bool run_step(PhoneClient& c, Session& s, const std::vector<std::string>& steps, size_t* i) {
    const std::string& st = steps[*i];
    auto arg = [&](size_t k) -> const char* { return *i + k < steps.size() ? steps[*i + k].c_str() : nullptr; };
    if (st == "conn") {
        c.SendTag("CONN");
        s.await({Msg::ACKS});
    } else if (st == "ping") {
        c.SendTag("PING");
        s.await({Msg::PING});
    } else if (st == "gchl") {
        c.SendTag("GCHL");
        s.await({Msg::SCHL});
    } else if (st == "gsfr") {
        c.SendTag("GSFR");
        s.collect(kCollectMs);
    } else if (st == "scfm" || st == "svsp") {
        c.SendTag(st == "scfm" ? "SCFM" : "SVSP");
    } else if (st == "sron" || st == "srof") {
        c.SendTag(st == "sron" ? "SRON" : "SROF");
        s.await({Msg::ACKS, Msg::NACK});
    } else if (st == "gcfg" && arg(1)) {
        c.SendGetConfig(atoi(arg(1)));
        s.await({Msg::SCFG});
        *i += 1;
    } else if (st == "scfg" && arg(1) && arg(2)) {
        c.SendSetConfig(atoi(arg(1)), atoi(arg(2)));
        s.await({Msg::SCOK});
        *i += 2;
    } else if ((st == "svss" || st == "schn") && arg(1)) {
        s.expect_parameter_sets();
        c.SendCam(st == "svss" ? "SVSS" : "SCHN", static_cast<uint8_t>(atoi(arg(1))));
        *i += 1;
    } else if (st == "raw" && arg(1)) {
        std::vector<uint8_t> bytes;
        if (!parse_hex(arg(1), &bytes)) return false;
        c.SendRaw(bytes.data(), bytes.size());
        s.collect(kCollectMs);
        *i += 1;
    } else if (st == "frames" && arg(1) && arg(2)) {
        s.frames(atoi(arg(1)), arg(2));
        *i += 2;
    } else {
        return false;
    }
    return true;
}
}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!parse_options(argc, argv, &o)) return usage();
    PhoneClient client;
    if (!client.Connect(o.host, o.port, o.timeout_ms)) {
        fprintf(stderr, "phone-sim: cannot connect to %s:%d (loopback only)\n", o.host.c_str(), o.port);
        return 1;
    }
    Session session(client, o.timeout_ms);
    for (size_t i = 0; i < o.steps.size() && !session.closed(); ++i) {
        if (!run_step(client, session, o.steps, &i)) {
            fprintf(stderr, "phone-sim: step \"%s\" not understood\n", o.steps[i].c_str());
            return 2;
        }
    }
    return 0;
}
