// Bridge probes: framework commands that exist only when zuv is started with --bridge-probe, so the
// end-to-end suite can exercise channels, raw bodies and raw replies with known data.
//   plugin:probe|echo    {any}                  → the arguments as given
//   plugin:probe|stream  {count, onEvent}       → sends 0..count-1 on the channel, then answers count
//   plugin:probe|raw     raw body, header x-job → raw reply: the x-job value, ':' and the body
//   plugin:probe|allow   {path}                 → null; the folder joins the asset-protocol scope
#pragma once

#include "shell/app.hpp"
#include "shell/wire.hpp"

namespace zuv::shell {

bool probe_handle(App& app, const CallPtr& call);

}  // namespace zuv::shell
