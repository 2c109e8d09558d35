#include "config/context.hpp"

namespace zuv::config {

AppContext generated_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.windows.push_back(WindowDefinition{});
    ctx.deep_link_schemes = {kDeepLinkScheme};
    ctx.assets = &assets;
    return ctx;
}

}  // namespace zuv::config
