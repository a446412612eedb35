// Result codes of the view model. Every fallible operation of platform/ui returns one of these (or a
// platform code such as kParamErr or kFnfErr) as a negative value; the context text says which view,
// window or file was involved.
#pragma once

#include <cstdint>

namespace corvane::ui {

enum UiError : int32_t {
    // Layout files.
    kLayoutMalformed = -4980,     // not a view file, a bad key, a bad value; the context names the place
    kLayoutUnknownClass = -4981,  // a class or custom class the loader was not given
    kLayoutUnknownAction = -4982, // an action name the owner does not provide
    kLayoutMissingOutlet = -4983, // an outlet the owner needs is missing or of another class

    // Windows, sheets and dialogs.
    kWindowBusy = -4990,     // the window already has a sheet, or the window is already presented
    kNotPresented = -4991,   // ending a sheet or dialog that is not up
    kNoMainWindow = -4992,   // a sheet was asked for and there is no main window
    kModalAbandoned = -4997, // a modal run ended because nothing left could end it

    // Gestures (what a user can and cannot do).
    kNotVisible = -4993, // the view is hidden, moved off, covered, or its window is not on screen
    kDisabled = -4994,   // the control or item does not accept the user's action
    kBlocked = -4995,    // a sheet or a modal window keeps the user away from this window
    kNoSuchItem = -4996, // no menu item, tab, row or column of that title, tag or index
};

} // namespace corvane::ui
