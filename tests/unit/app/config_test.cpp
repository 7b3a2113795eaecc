/*
 * Checks the configuration the shell builds from its defaults: the exact content security policy,
 * the main window's settings, the package information with its parsed version, and the updater
 * settings. It also checks that an input that does not convert makes the build fail.
 */
#include <gtest/gtest.h>

#include "lib/config/shell_config.hpp"

namespace quorval::test {

using namespace quorval::config;
namespace {

TEST(ShellConfig, policy_has_its_six_directives_in_order) {
  EXPECT_EQ(content_security_policy(),
            "default-src 'self'; connect-src 'self' quorval-ipc: http://quorval-ipc.localhost ws://127.0.0.1:* "
            "http://127.0.0.1:*; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; script-src 'self'");
}

TEST(ShellConfig, main_window_is_created_hidden_undecorated_and_dark) {
  auto context = build_shell_context();
  ASSERT_TRUE(context.ok()) << context.error_text();
  const auto* main = main_window_config(context->config);
  ASSERT_NE(main, nullptr);
  EXPECT_TRUE(main->create);
  EXPECT_FALSE(main->visible);
  EXPECT_FALSE(main->decorations);
  EXPECT_FALSE(main->native_file_drop);
  EXPECT_FALSE(main->background_throttling);
  EXPECT_EQ(main->url, "index.html");
  EXPECT_EQ(main->title, "Quorval");
  EXPECT_EQ(main->width, 1600);
  EXPECT_EQ(main->height, 1000);
  EXPECT_EQ(main->min_width, 1100);
  EXPECT_EQ(main->min_height, 680);
  EXPECT_EQ(main->background_color, (platform::Rgba{5, 8, 11, 255}));
  EXPECT_EQ(context->config.windows.size(), 1u);
  // Only style-src is on the list of directives kept as written.
  EXPECT_EQ(context->config.security.csp_unmodified, std::vector<std::string>{"style-src"});
}

TEST(ShellConfig, package_information_carries_the_parsed_version) {
  auto context = build_shell_context();
  ASSERT_TRUE(context.ok());
  const auto& package = context->package;
  EXPECT_EQ(package.name, "Quorval");
  EXPECT_EQ(package.package_name, "quorval-desktop");
  EXPECT_EQ(package.version.to_string(), "0.2.0-alpha.28");
  // The pre-release part is held on its own, apart from the full version text.
  EXPECT_EQ(package.version.pre, "alpha.28");
  EXPECT_EQ(package.description.size(), 93u);
  // At four bytes per RGBA pixel, 4096 bytes are 1024 pixels.
  EXPECT_EQ(context->default_icon.rgba.size(), 4096u);
}

TEST(ShellConfig, updater_settings_hold_one_https_endpoint_and_the_key) {
  auto context = build_shell_context();
  ASSERT_TRUE(context.ok());
  auto updater = build_updater_settings({}, context->package.version);
  ASSERT_TRUE(updater.ok()) << updater.error_text();
  const auto& settings = updater->settings;
  ASSERT_EQ(settings.endpoints.size(), 1u);
  const std::string& endpoint = settings.endpoints[0];
  // rfind from position 0 works as a starts-with test.
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
  // The last 18 characters are exactly "/linux/latest.json".
  EXPECT_EQ(endpoint.substr(endpoint.size() - 18), "/linux/latest.json");
  EXPECT_EQ(settings.pubkey.size(), 152u);
  EXPECT_TRUE(settings.request.headers.empty());
  EXPECT_FALSE(settings.request.timeout.has_value());
  EXPECT_FALSE(settings.request.proxy.has_value());
  EXPECT_EQ(updater->version.to_string(), "0.2.0-alpha.28");
  EXPECT_EQ(updater->kind, platform::PackageKind::AppImage);
}

TEST(ShellConfig, a_value_that_does_not_convert_stops_the_build) {
  // "0.2" lacks a patch number and "not a url" is no URL. Each one alone stops the build.
  for (ConfigInputs inputs : {ConfigInputs{.version = "0.2"}, ConfigInputs{.dev_url = "not a url"}}) {
    auto context = build_shell_context(inputs);
    ASSERT_FALSE(context.ok());
    // Only the start of the message is fixed. The text after that prefix may vary.
    EXPECT_EQ(context.error_text().rfind("called `Result::unwrap()` on an `Err` value: ", 0), 0u) << context.error_text();
  }
}

}  // namespace
}  // namespace quorval::test
