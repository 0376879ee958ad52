/*
 * Asks the base recorder for uploading, so records leave in posted batches, and turns a page
 * change into "guide::PageChanged" with the page as value.
 */
#include "datacollection/GuideDataRecorder.h"

#include "usage/ReporterInterface.h"

GuideDataRecorder::GuideDataRecorder(QmlViewTypeWidget* owner, QHub* hub, std::unique_ptr<ReporterInterface> poster)
    : QDataRecorder(owner, hub, true, std::move(poster))
{
}

std::string GuideDataRecorder::eventPrefix() const
{
    return "guide";
}

void GuideDataRecorder::recordPageEvent(QString page)
{
    recordStringEvent("PageChanged", page);
}
