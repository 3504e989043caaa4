// Kind texts and icons of types (AbstractType::GetDescription, GetIcon; the look-ups are members of
// AbstractType::Registry). Here the system's kind of an item is shared-mime-info's: the comment and
// the icon name of the MIME type that an item named with the type's first extension has. A desktop
// entry declares no document kinds or icons of its own, so the opening application changes
// neither. StuffIt archive types take theirs from the information-property-list table
// "com.ostrel.Quarn.StuffItTypes" (extension to a dictionary of "Name" and "Icon", the name of an
// image among the bundle's resources), read at first need and kept for the run.
//
// Icons are names (Utilities::Icon): the AppKit layer makes the images. Main thread only.
#pragma once

#include "Application/FileTypes/AbstractType.h"
