// AtkValue: a scroll bar's position or a combo box's choice, with its bounds and step.

#include "platform/accessible_object.h"

namespace qm::a11y {
namespace {

AccessibleValue* valueOf(gpointer object) {
    AccessibleNode* node = liveNodeOf(object);
    return node != nullptr ? node->accessibleValue() : nullptr;
}

// No text: the AT-SPI bridge (2.46) asks for it on every read of the current value and never
// frees it. The choice's text reaches readers with the value-changed event instead.
void valueAndText(AtkValue* atk, gdouble* current, gchar** text) {
    AccessibleValue* value = valueOf(atk);
    if (current != nullptr) *current = value == nullptr ? 0 : value->current();
    if (text != nullptr) *text = nullptr;
}

AtkRange* valueRange(AtkValue* atk) {
    AccessibleValue* value = valueOf(atk);
    if (value == nullptr) return atk_range_new(0, 0, nullptr);
    return atk_range_new(value->minimum(), value->maximum(), nullptr);
}

gdouble valueIncrement(AtkValue* atk) {
    AccessibleValue* value = valueOf(atk);
    return value == nullptr ? 0 : value->step();
}

void valueSet(AtkValue* atk, gdouble newValue) {
    if (AccessibleValue* value = valueOf(atk)) value->setCurrent(newValue);
}

// The older GValue forms, which the bus adaptor still prefers for some properties.
void setDouble(GValue* out, double number) {
    g_value_init(out, G_TYPE_DOUBLE);
    g_value_set_double(out, number);
}

void oldCurrent(AtkValue* atk, GValue* out) {
    AccessibleValue* value = valueOf(atk);
    setDouble(out, value == nullptr ? 0 : value->current());
}

void oldMinimum(AtkValue* atk, GValue* out) {
    AccessibleValue* value = valueOf(atk);
    setDouble(out, value == nullptr ? 0 : value->minimum());
}

void oldMaximum(AtkValue* atk, GValue* out) {
    AccessibleValue* value = valueOf(atk);
    setDouble(out, value == nullptr ? 0 : value->maximum());
}

void oldIncrement(AtkValue* atk, GValue* out) {
    setDouble(out, valueIncrement(atk));
}

gboolean oldSet(AtkValue* atk, const GValue* in) {
    AccessibleValue* value = valueOf(atk);
    if (value == nullptr || !G_VALUE_HOLDS_DOUBLE(in)) return FALSE;
    return value->setCurrent(g_value_get_double(in)) ? TRUE : FALSE;
}

}  // namespace

void initValue(AtkValueIface* iface) {
    iface->get_value_and_text = valueAndText;
    iface->get_range = valueRange;
    iface->get_increment = valueIncrement;
    iface->set_value = valueSet;
    iface->get_current_value = oldCurrent;
    iface->get_minimum_value = oldMinimum;
    iface->get_maximum_value = oldMaximum;
    iface->get_minimum_increment = oldIncrement;
    iface->set_current_value = oldSet;
}

}  // namespace qm::a11y
