// The launcher's windows as the program opens them, in a sandbox installation whose update host
// refuses every connection: each session fails at once, unless the test holds it by not serving
// the window (the session's worker waits for the window at its first status line).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/deployment.h"
#include "common/platform/fs.h"
#include "kestrel/win32/background_wnd.h"
#include "kestrel/win32/main_window.h"
#include "kestrel/win32/url_opener.h"
#include "tests/support/fixture.h"
#include "tests/support/scoped_deployment.h"
#include "tests/windows/window_support.h"

namespace testing_support {

class LauncherWindowTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
        ASSERT_NE(refused.port(), 0);
        ASSERT_TRUE(platform::CreateDirectory(box / "install"));
        cwd.emplace(box / "install");
        (void)platform::CreateDirectory("logs");
        (void)platform::CreateDirectory("update");
        const std::string server = "127.0.0.1:" + std::to_string(refused.port());
        Deployment values = DefaultDeployment();
        values.updateHost = server;
        values.reportUrl = "http://" + server + "/rpt.html";
        values.newsUrl = "http://" + server + "/tarn-2/tarn-2.html";
        values.supportUrl = "https://support.example.test/postrequest/postrequest.150.150.716.html";
        values.portalUrl = "http://portal.example.test/";
        values.homeUrl = "http://home.example.test/";
        values.compatRunner.clear();
        deployment.emplace(values);
        SetUrlOpenerForTesting([this](const std::string& url) {
            opened.push_back(url);
            return openSucceeds;
        });
    }

    void TearDown() override {
        dialog.reset();
        skin.reset();
        SetUrlOpenerForTesting({});
        // A quit message of the launcher's is not for the next test.
        MSG msg;
        while (PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) {
        }
        cwd.reset();
        OleUninitialize();
    }

    // Opens the windows as the program does; the session starts at once and waits for the
    // window until the test serves it.
    void Open() {
        skin = std::make_unique<CBackgroundWnd>();
        ASSERT_TRUE(skin->CreateBackground());
        LauncherOptions options;
        options.executablePath = box / "install/kestrel.exe";
        options.services.isGameRunning = [] { return false; };
        options.services.userSettingsPath = [this] { return box / "qrx.ini"; };
        dialog = std::make_unique<CKestrelDlg>(skin.get(), options);
        ASSERT_TRUE(dialog->Create());
        ShowWindow(dialog->hwnd(), SW_SHOW);
        skin->AttachDialog(dialog->hwnd());
    }

    bool WaitIdle() {
        return PumpUntil([this] { return !dialog->Controller().Busy(); });
    }

    // The skin window's top-left corner on the screen.
    POINT SkinOrigin() const {
        RECT place{};
        GetWindowRect(skin->hwnd(), &place);
        return POINT{place.left, place.top};
    }

    Sandbox box;
    RefusedPort refused;
    std::optional<ScopedDeployment> deployment;
    std::optional<ScopedCurrentDirectory> cwd;
    std::unique_ptr<CBackgroundWnd> skin;
    std::unique_ptr<CKestrelDlg> dialog;
    std::vector<std::string> opened;
    bool openSucceeds = true;
};

}  // namespace testing_support
