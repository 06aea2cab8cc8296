// The update plug-in's one export: the table of its factories.
#include "update/curl_fetcher.h"
#include "update/package_unpack.h"
#include "update/update_module.h"

namespace sonomorph {
namespace {

std::unique_ptr<TFetcher> makeCurlFetcher() { return std::make_unique<TCurlFetcher>(); }

const UpdateModule kTable{
    .abi = kUpdateModuleAbi,
    .curlFetcher = &makeCurlFetcher,
    .unpackArchive = &unpackArchive,
};

}  // namespace
}  // namespace sonomorph

extern "C" __attribute__((visibility("default"))) const sonomorph::UpdateModule*
sonomorphUpdateModule() {
    return &sonomorph::kTable;
}
