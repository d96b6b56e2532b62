// The web context of the window: the page's own URI scheme, what counts as the page's origin, and
// in test builds the automation through which WebDriver drives the window.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "config/built_in_config.h"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace dm {

// True for an address of the window's own page: the embedded origin, or in development builds
// the development server.
bool on_page_origin(std::string_view uri, const AppContext& context);
// Where the window's page starts.
std::string start_address(const AppContext& context);

// True in a test build started with --automation.
bool wants_automation();

// The default web context, with the page's scheme and, when `automation`, the automation session
// that asks for `view`. The context outlives the Shell, so its handlers get data of their own.
void set_up_web_context(WebKitWebContext* web, std::shared_ptr<const AppContext> context, bool automation,
                        WebKitWebView* view);

}  // namespace dm
