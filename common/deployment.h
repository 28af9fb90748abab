// The values a publisher chooses for a deployment: where the patch server and the report server
// are, which pages the window links to, and what starts Windows programs on this system. The
// defaults are fixed at build time; a deployment file read at start-up may replace them, and
// tests point them at servers on loopback.
#pragma once

#include <string>

struct Deployment {
    // The update host: a name or a dotted address, optionally with ":port". Requests go to the
    // host's addresses and carry this text, port included, as their Host header.
    std::string updateHost;
    std::string reportUrl;  // the usage report's page
    // The pages the window shows or opens; empty when the deployment has none, and the window
    // then offers none.
    std::string newsUrl;       // the news page shown in the window
    std::string supportUrl;    // the support request page
    std::string portalUrl;     // the game portal link
    std::string homeUrl;       // the publisher's home link
    std::string compatRunner;  // starts Windows programs; empty starts them directly
    // A minisign public key (its base64 line): when set, the server configuration, the file list
    // and the downloader program are taken only with a good signature of this key. Empty: no
    // signatures are asked for.
    std::string publicKey;
};

// The update host taken apart, once per session, and handed to whatever reaches the patch server.
struct UpdateHost {
    std::string header;  // the text as written, port included: the Host header of the requests
    std::string name;    // the name or dotted address alone: no scheme, path or port
    std::string port;    // ":port" when the text names a port; empty otherwise
};
// Takes a host text apart: a scheme ("http://") and a path are dropped, then a ":port"; only the
// text's first 259 characters count.
UpdateHost ParseUpdateHost(const std::string& text);

// The values built into the program.
Deployment DefaultDeployment();

// The values in force; the built-in ones until SetDeployment replaces them.
Deployment GetDeployment();
void SetDeployment(const Deployment& deployment);

// Applies a deployment file (section [Deployment]: UpdateHost, ReportUrl, NewsUrl, SupportUrl,
// PortalUrl, HomeUrl, CompatRunner, PublicKey) over the values in force; a missing key keeps its
// value. False when the file does not exist.
bool LoadDeploymentFile(const std::string& path);

// The update host of the values in force.
UpdateHost GetUpdateHost();
