// The self-updater as the update flow calls it. A download's progress events
// go to the calling window as "updater-download-progress" with the channel id
// the page gave; only a verified package ever gets a handle.
#include "shell/services/service_host.h"
#include "shell/updater/updater.h"

namespace belvarin::shell {
namespace {

constexpr const char* kProgressEvent = "updater-download-progress";

struct UpdateResource : ResourceTable::Resource {
  UpdateInfo info;
};
struct PackageResource : ResourceTable::Resource {
  QByteArray verified;
};

// `date` and `body` are optional: when absent they are sent as null, so the page finds the same
// keys in each record.
Json update_record(std::uint32_t rid, const UpdateInfo& u) {
  Json r;
  r["rid"] = rid;
  r["currentVersion"] = u.currentVersion.toStdString();
  r["version"] = u.version.toStdString();
  r["date"] = u.date ? Json(u.date->toStdString()) : Json(nullptr);
  r["body"] = u.body ? Json(u.body->toStdString()) : Json(nullptr);
  r["rawJson"] = u.rawJson;
  return r;
}

// Reads a resource id from the arguments; a missing key, text, a fraction or a negative number
// gives nothing, which callers answer as an invalid handle.
std::optional<std::uint32_t> rid(const Json& args, const char* key) {
  const auto it = args.find(key);
  if (it == args.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return std::nullopt;
  return it->get<std::uint32_t>();
}

void download(ServiceHost& host, const ServiceCall& call, std::function<void(Expected<QByteArray>)> done) {
  const auto id = rid(call.args, "rid");
  // get_as() casts by type, so the id of a downloaded package given here yields null just as an
  // unknown id does.
  auto update = id ? host.resources().get_as<UpdateResource>(*id) : nullptr;
  if (!update) return done(Error{"the update handle is not valid"});
  // The channel is taken from "channel", then from "onEvent", and is null if the page gave
  // neither.
  const Json channel = call.args.value("channel", call.args.value("onEvent", Json()));
  const QString window = call.caller.window;
  // The progress callback holds its own copies of the channel and window label, because `call` may
  // be gone when a message arrives. `done` receives either the bytes or the error.
  host.env().updater->download(
      update->info,
      [&host, channel, window](const Json& message) {
        host.env().sendEvent(kProgressEvent, Json{{"channel", channel}, {"message", message}}, window);
      },
      std::move(done));
}

CommandResult install(ServiceHost& host, const UpdateInfo& info, const QByteArray& verified) {
  auto staged = host.env().updater->install(info, verified);
  if (!staged) return CommandResult::failure(staged.error());
  return CommandResult::success();
}

}  // namespace

void install_updater_service(ServiceHost& host) {
  // Sends the failure itself when there is no updater, so a handler that gets false must return
  // without replying again.
  auto available = [&host](Reply& reply) {
    if (host.env().updater) return true;
    reply(CommandResult::failure("the updater is not available"));
    return false;
  };
  host.add("updater", "check", [&host, available](const ServiceCall&, Reply reply) {
    if (!available(reply)) return;
    host.env().updater->check([&host, reply](Expected<std::optional<UpdateInfo>> result) {
      if (!result) return reply(CommandResult::failure(result.error()));
      // Finding no update is a success with null; a failure is kept for a check that could not be
      // completed.
      if (!*result) return reply(CommandResult::success(nullptr));
      auto resource = std::make_shared<UpdateResource>();
      resource->info = std::move(**result);
      // The reference points into the shared resource, not into the moved-from `result`; it stays
      // valid because add() receives a copy of the pointer.
      const UpdateInfo& info = resource->info;
      const std::uint32_t id = host.resources().add(resource);
      reply(CommandResult::success(update_record(id, info)));
    });
  });
  host.add("updater", "download", [&host, available](const ServiceCall& call, Reply reply) {
    if (!available(reply)) return;
    download(host, call, [&host, reply](Expected<QByteArray> bytes) {
      if (!bytes) return reply(CommandResult::failure(bytes.error()));
      auto package = std::make_shared<PackageResource>();
      package->verified = std::move(*bytes);
      // The answer is the bare id, which the page passes back as "bytesRid" to install.
      reply(CommandResult::success(host.resources().add(package)));
    });
  });
  host.add("updater", "install", [&host, available](const ServiceCall& call, Reply reply) {
    if (!available(reply)) return;
    const auto updateId = rid(call.args, "rid");
    const auto packageId = rid(call.args, "bytesRid");
    // Both lookups must succeed with the right type, so swapping the two ids is refused. The
    // pointers keep both resources alive through the install, and the handles stay in the table
    // afterwards.
    auto update = updateId ? host.resources().get_as<UpdateResource>(*updateId) : nullptr;
    auto package = packageId ? host.resources().get_as<PackageResource>(*packageId) : nullptr;
    if (!update || !package) return reply(CommandResult::failure("the update handle is not valid"));
    reply(install(host, update->info, package->verified));
  });
  host.add("updater", "download_and_install", [&host, available](const ServiceCall& call, Reply reply) {
    if (!available(reply)) return;
    const auto updateId = rid(call.args, "rid");
    // This may be null, but download() looks up the same id and reports the error, so the callback
    // returns before it uses `update`. Capturing the pointer keeps the update alive if its handle
    // is closed during the download.
    auto update = updateId ? host.resources().get_as<UpdateResource>(*updateId) : nullptr;
    download(host, call, [&host, reply, update](Expected<QByteArray> bytes) {
      if (!bytes) return reply(CommandResult::failure(bytes.error()));
      // The bytes go straight to the install, so no package handle is created.
      reply(install(host, update->info, *bytes));
    });
  });
}

}  // namespace belvarin::shell
