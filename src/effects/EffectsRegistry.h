#pragma once

// Registers every effect filter class of this library with the filter registry (registerFilter, one
// line per class). Called once at start-up, right after registerFilters(); calling it again only
// re-registers the same creators.
void registerEffects();
