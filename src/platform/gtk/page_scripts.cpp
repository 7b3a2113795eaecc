/*
 * Sets up each webview for the application: one function turns off two WebKit features that slow
 * hidden pages, and the other installs a single user script. The script replaces alert, confirm
 * and Notification and takes over links that open a new window. Both functions only change the
 * settings or content manager handed in and keep nothing themselves.
 */
#include "platform/gtk/page_scripts.hpp"

#include <cstring>

namespace quorval::platform {
namespace {

constexpr const char* kComponentScript = R"JS((function () {
  'use strict';
  const call = (command, args) =>
    fetch('quorval-ipc://localhost/' + encodeURIComponent(command), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(args || {}),
    }).then((r) => r.json().then((v) => (r.ok ? v : Promise.reject(new Error(v)))));

  // File-dialog component: message and confirm boxes.
  window.alert = function (message) {
    call('plugin:dialog|message', { message: String(message) }).catch(() => {});
  };
  window.confirm = function (message) {
    call('plugin:dialog|confirm', { message: String(message) }).catch(() => {});
    return false;
  };

  // Notification component: the page's notification object.
  let permission = 'default';
  class ComponentNotification {
    constructor(title, options) {
      this.title = String(title);
      this.body = options && options.body !== undefined ? String(options.body) : undefined;
      call('plugin:notification|notify', { title: this.title, body: this.body }).catch(() => {});
    }
    static get permission() { return permission; }
    static requestPermission() {
      return call('plugin:notification|request_permission').then((p) => (permission = p), () => permission);
    }
    close() {}
  }
  Object.defineProperty(window, 'Notification', { value: ComponentNotification, configurable: true, writable: true });
  call('plugin:notification|is_permission_granted')
    .then((granted) => { permission = granted ? 'granted' : 'default'; }, () => {});

  // Opener component: links that open a new window go to the desktop instead.
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.target && event.target.closest ? event.target.closest('a[href]') : null;
    if (!link) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try { url = new URL(link.href, document.baseURI); } catch (e) { return; }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    call('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();)JS";

}  // namespace

// Library gap: WebKitGTK 4.1 has no setting for background throttling, so the two features that throttle a
// hidden page are switched off by their identifiers (an identifier this WebKit does not know is simply not
// found). Use the setting instead once WebKitGTK offers one.
void apply_throttling_setting(WebKitSettings* settings, bool throttling) {
  // With throttling on, WebKit's defaults are left as they are.
  if (throttling) return;
  WebKitFeatureList* features = webkit_settings_get_all_features();
  // Each of WebKit's features is checked by identifier, and only the two named below are switched
  // off in these settings.
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    if (std::strcmp(id, "HiddenPageDOMTimerThrottling") == 0 ||
        std::strcmp(id, "HiddenPageCSSAnimationSuspension") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  // The list from webkit_settings_get_all_features is released once the loop is done with it.
  webkit_feature_list_unref(features);
}

void add_component_scripts(WebKitUserContentManager* content) {
  // The script runs at document start in the top frame only, so the replacements are in place
  // before any page script runs. The null allow and block lists apply it to every page.
  WebKitUserScript* script =
      webkit_user_script_new(kComponentScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  // The content manager keeps its own reference, so the local one is dropped here.
  webkit_user_script_unref(script);
}

}  // namespace quorval::platform
