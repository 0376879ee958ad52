#include "apps/QQuickViewExtension.h"

QQuickViewExtension::QQuickViewExtension(QWindow* parent) : QQuickView(parent) {}

QQuickViewExtension::~QQuickViewExtension() = default;
