// Feature switches, attribute cleaning, URL resolution and report texts shared by the HTML filter and
// the script scanner. No state.
#ifndef VANTREL_HTML_MARKUP_HELPERS_H
#define VANTREL_HTML_MARKUP_HELPERS_H

#include <cstdint>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "vantrel/abi.h"

namespace vantrel {

uint32_t FeatureBit(int featureId);
// The host's IsFeatureEnabled first (always asked), then the document's exception mask.
bool IsFeatureOn(IDocumentContext* context, int featureId);
void StripQuotes(std::string& text);
void StripSpace(std::string& text);
std::string QuoteText(const char* text);
// QuoteText into a string kept from one report to the next.
void QuoteInto(std::string& out, std::string_view text);
std::string SizeText(int width, int height);
void SizeInto(std::string& out, int width, int height);
int32_t ParseDimension(int length, const char* text);
void ReportAd(IDocumentContext* context, int kind, int featureId, const char* description, const char* detail);
void ResolveUrl(const char* host, const char* base, std::string& url);
// ResolveUrl of address, into url (its earlier text dropped, its room kept).
void ResolveUrlInto(const char* host, const char* base, std::string_view address, std::string& url);

}  // namespace vantrel

#endif
