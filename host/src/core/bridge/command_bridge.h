#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "core/bridge/channel.h"
#include "core/config/page_permissions.h"

namespace kinora {

using Json = nlohmann::json;
using CallResult = std::expected<Json, std::string>;

// Answers one page call. May be called from any thread, exactly once; the
// bridge moves the answer to the page on the main thread.
using Reply = std::function<void(CallResult)>;

struct CallContext {
  std::shared_ptr<PushSink> sink;

  // Decodes an argument that carries a channel, with the usual error texts.
  std::expected<Channel, std::string> channel(const Json& args, std::string_view key,
                                              std::string_view command) const;
};

using AsyncHandler = std::function<void(const Json& args, const CallContext& ctx, Reply reply)>;
using SyncHandler = std::function<CallResult(const Json& args, const CallContext& ctx)>;

// Routes page calls by operation name after the permission check. Handlers
// run on the main thread; long work must move to the worker pool.
class CommandBridge {
 public:
  CommandBridge(PagePermissions permissions, std::shared_ptr<PushSink> sink);

  void add(std::string name, AsyncHandler handler);
  void add_sync(std::string name, SyncHandler handler);
  bool has(std::string_view name) const;
  // Every registered operation name, sorted.
  std::vector<std::string> names() const;

  void dispatch(std::string_view name, const Json& args, Reply reply) const;

  const PagePermissions& permissions() const { return permissions_; }

 private:
  PagePermissions permissions_;
  CallContext ctx_;
  std::map<std::string, AsyncHandler, std::less<>> handlers_;
};

}  // namespace kinora
