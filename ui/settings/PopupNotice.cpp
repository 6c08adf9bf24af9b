/*
 * Records whether OK or Cancel closed the notice; both close it.
 */
#include "ui/settings/PopupNotice.h"

bool PopupNotice::OnOk()
{
    confirmed_ = true;
    return true;
}

bool PopupNotice::OnCancel()
{
    confirmed_ = false;
    return true;
}
