#pragma once

#include <QString>
#include <QStringList>

class Filter;

// Creates filters by class name. GUI thread only.
using FilterCreator = Filter* (*)();

template <typename T> Filter* createFilterOf()
{
    return new T;
}

// Inserts or replaces the creator of a class name; a null creator makes createFilter return null.
void registerFilter(const QString& className, FilterCreator creator);
// Fills the registry with the fixed table of filter class names (filterClassNames()); classes not
// built into this library are registered later with registerFilter by their own library.
void registerFilters();
// Every registered name, ordered by QString comparison.
QStringList registeredFilterNames();
// The fixed table of the 73 filter class names, in registration order.
QStringList filterClassNames();
// A new filter of the class (added to the live-filter list), or null for an unknown name or a name
// without a creator.
Filter* createFilter(const QString& className);
// True when createFilter would make a filter of the class: the name is registered with a creator.
bool canCreateFilter(const QString& className);
// Deletes the filter (when not null) and removes every occurrence of the pointer from the list.
void destroyFilter(Filter* filter);
// Deletes every filter still in the live-filter list, in list order, and empties it.
void deleteLiveFilters();
// The live-filter list in creation order.
QList<Filter*> liveFilters();
