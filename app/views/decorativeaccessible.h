#pragma once

namespace arklet {

/// Makes ServiceIcon and SymbolView report themselves to assistive technology as invisible, without a role
/// or a name: they are pictures beside text that already says everything.
void installDecorativeAccessibility();

} // namespace arklet
