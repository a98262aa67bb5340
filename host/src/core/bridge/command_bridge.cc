/*
 * Keeps the page's operations in a map from name to handler and runs them on request. Synchronous
 * handlers are wrapped into the asynchronous shape when added, so dispatch has a single path: find
 * the handler, check the permission, call it. Refusals go out through reply as error strings.
 */
#include "core/bridge/command_bridge.h"

#include <exception>

#include "core/bridge/args.h"

namespace kinora {

std::expected<Channel, std::string> CallContext::channel(const Json& args, std::string_view key,
                                                         std::string_view command) const {
  auto v = args::value(args, key, command);
  if (!v) return std::unexpected(v.error());
  auto ch = Channel::from_arg(*v, sink);
  // Replaces from_arg's own text with one that names the key and the command.
  if (!ch) return std::unexpected(args::invalid_type(key, command, *v, "a channel"));
  return ch;
}

CommandBridge::CommandBridge(PagePermissions permissions, std::shared_ptr<PushSink> sink)
    : permissions_(std::move(permissions)), ctx_{std::move(sink)} {}

void CommandBridge::add(std::string name, AsyncHandler handler) {
  // Adding a name again replaces its earlier handler.
  handlers_[std::move(name)] = std::move(handler);
}

void CommandBridge::add_sync(std::string name, SyncHandler handler) {
  handlers_[std::move(name)] = [h = std::move(handler)](const Json& args, const CallContext& ctx,
                                                        Reply reply) { reply(h(args, ctx)); };
}

bool CommandBridge::has(std::string_view name) const { return handlers_.contains(name); }

std::vector<std::string> CommandBridge::names() const {
  std::vector<std::string> out;
  for (const auto& [name, handler] : handlers_) out.push_back(name);
  return out;
}

void CommandBridge::dispatch(std::string_view name, const Json& args, Reply reply) const {
  auto it = handlers_.find(name);
  if (it == handlers_.end()) {
    reply(std::unexpected("Command " + std::string(name) + " not found"));
    return;
  }
  // Unknown names are answered above, so check sees only registered ones.
  if (auto allowed = permissions_.check(name, args); !allowed) {
    reply(std::unexpected(allowed.error()));
    return;
  }
  // A handler that throws must not take the event loop down with it.
  try {
    // reply is copied, not moved, so the catch branch still has it to answer with.
    it->second(args, ctx_, reply);
  } catch (const std::exception& e) {
    reply(std::unexpected(std::string(e.what())));
  }
}

}  // namespace kinora
